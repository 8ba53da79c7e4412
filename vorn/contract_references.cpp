// The contract-wide cross-reference check: every name one part of the contract uses for another
// resolves.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vorn/internal/contract_readers.h"

namespace tabulon::vorn {

namespace {

// The lookups of the check, made once per contract: entities and operations by id (the first of
// a repeated id, as a scan in contract order would find), and the readable-field lists as sets,
// each made when first asked about. Scans of the lists would cost the product of their lengths,
// which a contract within its bounds can make billions of comparisons.
class Lookups {
 public:
  Lookups(std::span<const ContractEntity> entities, std::span<const ContractOperation> operations) {
    for (const auto& entity : entities) entities_.emplace(entity.id, &entity);
    for (const auto& operation : operations) operations_.emplace(operation.id, &operation);
  }

  const ContractEntity* entity(std::string_view id) const {
    const auto found = entities_.find(id);
    return found == entities_.end() ? nullptr : found->second;
  }
  const ContractOperation* operation(std::string_view id) const {
    const auto found = operations_.find(id);
    return found == operations_.end() ? nullptr : found->second;
  }
  // Whether `list` holds `text`; short lists are scanned.
  bool contains(const std::vector<std::string>& list, std::string_view text) {
    if (list.size() <= 16) return std::find(list.begin(), list.end(), text) != list.end();
    auto [set, made] = sets_.try_emplace(&list);
    if (made) set->second.insert(list.begin(), list.end());
    return set->second.contains(text);
  }

 private:
  std::unordered_map<std::string_view, const ContractEntity*> entities_;
  std::unordered_map<std::string_view, const ContractOperation*> operations_;
  std::unordered_map<const std::vector<std::string>*, std::unordered_set<std::string_view>> sets_;
};

bool operations_resolve(std::span<const ContractEntity> entities,
                        std::span<const ContractOperation> operations, Lookups& lookups) {
  if (!operations.empty() && entities.empty()) return false;
  for (const auto& operation : operations) {
    if (lookups.entity(operation.response_entity) == nullptr) return false;
    for (const auto& field : operation.fields) {
      if (!field.reference) continue;
      for (const auto& entry : field.reference->operations) {
        const ContractOperation* target = lookups.operation(entry.operation_id);
        if (target == nullptr || target->access_profile != entry.access_profile) return false;
        if (!entry.label_fields.empty()) {
          if (target->readable_fields.empty()) return false;
          for (const auto& label : entry.label_fields)
            if (!lookups.contains(target->readable_fields, label)) return false;
        }
      }
    }
    for (const auto& field : operation.fields) {
      if (field.reference && field.reference->target_entity &&
          lookups.entity(*field.reference->target_entity) == nullptr)
        return false;
    }
  }
  return true;
}

// A write's target entity exists, a `fromField` source is readable on the owner, and every
// field named is readable on the target.
template <class Names>
bool write_resolves(Lookups& lookups, const ContractEntity& owner, const WriteTargetRef& target,
                    Names&& each_field) {
  const ContractEntity* written = lookups.entity(target.entity);
  if (written == nullptr) return false;
  if (target.source.kind == WriteSource::Kind::FromField &&
      !lookups.contains(owner.readable_fields, target.source.name))
    return false;
  return each_field(
      [&](std::string_view field) { return lookups.contains(written->readable_fields, field); });
}

bool entities_resolve(std::span<const ContractEntity> entities,
                      std::span<const ContractOperation> operations, Lookups& lookups) {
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
      std::set<std::pair<std::string_view, std::string_view>> served;
      for (const auto* o : responding) served.emplace(o->kind.name(), o->access_profile);
      for (const auto& ref : entity.operations) {
        if (!served.contains({ref.operation.name(), ref.access_profile})) return false;
      }
    }
    if (!entity.change_request) continue;
    const ChangeRequestCapability& change = *entity.change_request;
    if (const auto* rhai = std::get_if<RhaiPlanner>(&change.planner)) {
      for (const auto& write : rhai->writes) {
        if (!write_resolves(lookups, entity, write.target, [&](auto readable) {
              return std::all_of(write.fields.begin(), write.fields.end(), readable);
            }))
          return false;
      }
    }
    for (const auto& effect : change.effects) {
      if (!write_resolves(lookups, entity, effect.target, [&](auto readable) {
            return std::all_of(effect.set.begin(), effect.set.end(),
                               [&](const FieldAssignment& a) { return readable(a.field); }) &&
                   std::all_of(effect.clear.begin(), effect.clear.end(), readable);
          }))
        return false;
    }
    for (const auto& effect : change.effects) {
      for (const auto& entry : effect.set) {
        if (entry.source.kind == WriteSource::Kind::FromField &&
            !lookups.contains(entity.readable_fields, entry.source.name))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

ReadStatus check_contract_references(std::span<const ContractEntity> entities,
                                     std::span<const ContractOperation> operations) {
  Lookups lookups(entities, operations);
  if (!operations_resolve(entities, operations, lookups) ||
      !entities_resolve(entities, operations, lookups))
    return contract_failure(ContractReadError::Inconsistent);
  return {};
}

}  // namespace tabulon::vorn
