// The contract-wide cross-reference check: every name one part of the contract uses for another
// resolves.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "vorn/contract_readers.h"

namespace tabulon::vorn {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

const ContractEntity* entity_named(std::span<const ContractEntity> entities,
                                   std::string_view id) {
  for (const auto& entity : entities)
    if (entity.id == id) return &entity;
  return nullptr;
}

bool operations_resolve(std::span<const ContractEntity> entities,
                        std::span<const ContractOperation> operations) {
  if (!operations.empty() && entities.empty()) return false;
  for (const auto& operation : operations) {
    if (entity_named(entities, operation.response_entity) == nullptr) return false;
    for (const auto& field : operation.fields) {
      if (!field.reference) continue;
      for (const auto& entry : field.reference->operations) {
        const auto target = std::find_if(operations.begin(), operations.end(), [&](const auto& o) {
          return o.id == entry.operation_id && o.access_profile == entry.access_profile;
        });
        if (target == operations.end()) return false;
        if (!entry.label_fields.empty()) {
          if (target->readable_fields.empty()) return false;
          for (const auto& label : entry.label_fields)
            if (!contains(target->readable_fields, label)) return false;
        }
      }
    }
    for (const auto& field : operation.fields) {
      if (field.reference && field.reference->target_entity &&
          entity_named(entities, *field.reference->target_entity) == nullptr)
        return false;
    }
  }
  return true;
}

// A write's target entity exists, a `fromField` source is readable on the owner, and every
// field named is readable on the target.
template <class Names>
bool write_resolves(std::span<const ContractEntity> entities, const ContractEntity& owner,
                    const WriteTargetRef& target, Names&& each_field) {
  const ContractEntity* written = entity_named(entities, target.entity);
  if (written == nullptr) return false;
  if (target.source.kind == WriteSource::Kind::FromField &&
      !contains(owner.readable_fields, target.source.name))
    return false;
  return each_field([&](std::string_view field) { return contains(written->readable_fields, field); });
}

bool entities_resolve(std::span<const ContractEntity> entities,
                      std::span<const ContractOperation> operations) {
  // The operations that answer with each entity, in contract order.
  std::map<std::string_view, std::vector<const ContractOperation*>> by_response;
  for (const auto& operation : operations) by_response[operation.response_entity].push_back(&operation);
  static const std::vector<const ContractOperation*> kNone;
  for (const auto& entity : entities) {
    const auto found = by_response.find(entity.id);
    const auto& responding = found == by_response.end() ? kNone : found->second;
    if (!entity.readable_fields.empty()) {
      if (operations.empty()) return false;
      std::set<std::string_view> readable;
      for (const auto* o : responding) readable.insert(o->readable_fields.begin(), o->readable_fields.end());
      for (const auto& field : entity.readable_fields)
        if (!readable.contains(field)) return false;
    }
    if (!entity.operations.empty()) {
      if (operations.empty()) return false;
      for (const auto& ref : entity.operations) {
        if (std::none_of(responding.begin(), responding.end(), [&](const auto* o) {
              return o->kind.name() == ref.operation.name() &&
                     o->access_profile == ref.access_profile;
            }))
          return false;
      }
    }
    if (!entity.change_request) continue;
    const ChangeRequestCapability& change = *entity.change_request;
    if (const auto* rhai = std::get_if<RhaiPlanner>(&change.planner)) {
      for (const auto& write : rhai->writes) {
        if (!write_resolves(entities, entity, write.target, [&](auto readable) {
              return std::all_of(write.fields.begin(), write.fields.end(), readable);
            }))
          return false;
      }
    }
    for (const auto& effect : change.effects) {
      if (!write_resolves(entities, entity, effect.target, [&](auto readable) {
            return std::all_of(effect.set.begin(), effect.set.end(),
                               [&](const FieldAssignment& a) { return readable(a.field); }) &&
                   std::all_of(effect.clear.begin(), effect.clear.end(), readable);
          }))
        return false;
    }
    for (const auto& effect : change.effects) {
      for (const auto& entry : effect.set) {
        if (entry.source.kind == WriteSource::Kind::FromField &&
            !contains(entity.readable_fields, entry.source.name))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

ReadStatus check_contract_references(std::span<const ContractEntity> entities,
                                     std::span<const ContractOperation> operations) {
  if (!operations_resolve(entities, operations) || !entities_resolve(entities, operations))
    return contract_failure(ContractReadError::Inconsistent);
  return {};
}

}  // namespace tabulon::vorn
