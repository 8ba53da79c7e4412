/*
 * Compiles a JSON Schema 2020-12 document into the node graph of a Schema, after checking the
 * document against the bundled meta-schema, which is itself compiled once by the same Compiler.
 * walk descends the document depth-first and makes one Node for each (document, JSON pointer)
 * pair, kept in nodes_ so that any location reached twice shares a node. Along the way it
 * registers $id resources and anchors, and Scope turns each keyword of an object into a keyword
 * record. $ref and $dynamicRef are queued in pending_ and resolved only after the walk, because
 * their targets may lie later in the document or in the meta-schemas, which are loaded on demand.
 * The first failure is kept in error_, stops further work, and becomes run's result.
 */
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_map>

#include "jsonschema/format.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/keywords.h"
#include "jsonschema/metaschemas.h"
#include "jsonschema/uri.h"
#include "platform/canonical_reader.h"
#include "platform/try.h"

namespace tabulon::jsonschema {
namespace detail {
namespace {

// Subschemas nested inside one another; deeper documents are refused.
constexpr int kMaxSchemaDepth = 256;
// The base URI of a document without "$id": relative references resolve against it, and
// nothing outside the document answers to it.
constexpr std::string_view kDefaultBase = "tabulon:/schema";

// Parsed once, in kMetaSchemaTexts order, into a function-local static that never changes
// afterwards, so docs_ can hold pointers into it. A text that does not parse leaves a default
// JsonValue in its slot; meta_schema refuses to compile unless every slot is an object.
const std::vector<JsonValue>& bundled_documents() {
  static const std::vector<JsonValue> docs = [] {
    std::vector<JsonValue> out;
    for (std::size_t i = 0; i < kMetaSchemaCount; ++i) {
      auto parsed = canonical_parse_strict(kMetaSchemaTexts[i]);
      out.push_back(parsed ? std::move(*parsed) : JsonValue());
    }
    return out;
  }();
  return docs;
}

// Reads a count limit. An unsigned integer passes as is, and an integral non-negative double is
// converted, so 5.0 gives 5. Values at or above 2^64 (0x1p64) clamp to the uint64 maximum, which
// keeps the cast in range. Negative integers, 2.5 and non-numbers give nullopt.
std::optional<std::uint64_t> non_negative_integer(const JsonValue& v) {
  if (v.is_uint()) return v.as_uint();
  if (v.is_double() && v.as_double() >= 0 && Decimal::of(v).is_integer()) {
    const double d = v.as_double();
    return d >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max()
                       : static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

// Holds the state of one compilation into out_. Nodes, resources and patterns are owned through
// unique_ptr in out_, so the raw pointers kept in the maps below stay valid as those vectors grow.
class Compiler {
 public:
  Compiler(Schema& out, const CompileOptions& options) : out_(out), options_(options) {}

  // With root_is_bundled, every meta-schema is registered before anything is walked, and documents
  // 1 and later are walked as well, so their $ids and anchors exist before any reference is
  // resolved. Document 0 must then be the root passed in.
  std::expected<void, CompileError> run(const JsonValue& root, bool root_is_bundled) {
    if (root_is_bundled) {
      loaded_bundled_ = true;
      for (const JsonValue& doc : bundled_documents()) add_document(doc, true);
    } else {
      add_document(root, false);
    }
    // The root starts in the default resource; a root $id replaces it inside walk.
    Resource* base = new_resource(std::string(kDefaultBase));
    out_.root = walk(root, 0, "", base, 0);
    if (root_is_bundled) {
      for (std::size_t d = 1; d < docs_.size() && !error_; ++d) {
        walk(*docs_[d].root, d, "", base, 0);
      }
    }
    // Taken last-in first-out; resolve may walk new subschemas that queue more references, so the
    // loop runs until the queue is empty or an error is set.
    while (!error_ && !pending_.empty()) {
      const Pending p = std::move(pending_.back());
      pending_.pop_back();
      resolve(p);
    }
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  // root points either at the caller's schema or at the static bundled documents, so it must
  // outlive the Compiler.
  struct Document {
    const JsonValue* root;
    std::string prefix;  // written before a pointer in locations: "" or "<$id>#"
  };
  // Where a resource or anchor is defined: which document, the pointer within it, and the resource
  // in force there.
  struct Location {
    std::size_t doc;
    std::string pointer;
    Resource* resource;
  };
  // A reference waiting for its target: uri is already absolute against the enclosing resource,
  // and where is the location text used in error messages.
  struct Pending {
    RefKeyword* keyword;
    std::string uri;
    bool dynamic;
    std::string where;
  };

  // Bundled documents get the prefix "<$id>#", so their node locations read as full URIs; the
  // caller's document gets no prefix, and its locations are plain pointers.
  void add_document(const JsonValue& root, bool bundled) {
    std::string prefix;
    if (bundled) {
      if (const JsonValue* id = root.find("$id"); id != nullptr && id->is_string()) {
        prefix = id->as_string() + "#";
      }
    }
    docs_.push_back({&root, std::move(prefix)});
  }

  Resource* new_resource(std::string uri) {
    out_.resources.push_back(std::make_unique<Resource>());
    out_.resources.back()->uri = std::move(uri);
    return out_.resources.back().get();
  }

  // Builds the nodes_ key, e.g. document 1 and pointer "/$defs/a" give "1 /$defs/a". The number
  // ends at the first space, so no two pairs share a key.
  static std::string key(std::size_t doc, std::string_view pointer) {
    std::string k = std::to_string(doc);
    k += ' ';
    k.append(pointer);
    return k;
  }

  // Only the first message is kept; returning nullptr lets callers write return fail(...).
  Node* fail(std::string message) {
    if (!error_) error_ = CompileError{std::move(message)};
    return nullptr;
  }

  // An empty pointer in the caller's document reads as "the root"; in a bundled document it reads
  // as its "<$id>#".
  std::string where(std::size_t doc, std::string_view pointer) const {
    std::string w = docs_[doc].prefix;
    w.append(pointer.empty() && w.empty() ? std::string_view("the root") : pointer);
    return w;
  }

  // Compiles the subschema `v` found at `pointer` of document `doc`.
  Node* walk(const JsonValue& v, std::size_t doc, const std::string& pointer, Resource* resource,
             int depth) {
    if (error_) return nullptr;
    if (depth > kMaxSchemaDepth) {
      return fail("the schema nests subschemas more than " + std::to_string(kMaxSchemaDepth) +
                  " levels deep");
    }
    // The slot is claimed before compiling. A location already seen returns its node, so a
    // subschema reached both by the walk and by a reference becomes one node.
    const auto [slot, fresh] = nodes_.try_emplace(key(doc, pointer), nullptr);
    if (!fresh) return slot->second;
    if (!v.is_object() && !v.is_bool()) {
      return fail("the value at " + where(doc, pointer) + " is not a schema");
    }
    out_.nodes.push_back(std::make_unique<Node>());
    Node* node = out_.nodes.back().get();
    slot->second = node;
    node->location = docs_[doc].prefix + pointer;
    node->resource = resource;
    // A true or false schema carries no keywords, and neither $id nor anchors are looked for in
    // it.
    if (v.is_bool()) {
      node->is_boolean = true;
      node->boolean_value = v.as_bool();
      return node;
    }
    // The $id is resolved against the enclosing resource and its fragment dropped. The same $id
    // met again at the same location, as when resolve walks it, is allowed; the same $id at a
    // different location is an error.
    if (const JsonValue* id = v.find("$id"); id != nullptr) {
      if (!id->is_string()) return bad(doc, pointer, "$id");
      const std::string uri(split_fragment(resolve_uri(resource->uri, id->as_string())).uri);
      if (const auto it = resources_.find(uri); it != resources_.end()) {
        if (it->second.doc != doc || it->second.pointer != pointer) {
          return fail("two schema resources have the $id " + quoted(uri));
        }
      }
      resource = new_resource(uri);
      resources_.insert_or_assign(uri, Location{doc, pointer, resource});
      node->resource = resource;
    } else if (pointer.empty()) {
      resources_.emplace(resource->uri, Location{doc, pointer, resource});
    }
    // Anchors are keyed "<resource uri>#<name>", and the same name at a different location is an
    // error. The second character 'd' tells $dynamicAnchor from $anchor, and only dynamic ones are
    // also recorded on the resource.
    for (const char* anchor_keyword : {"$anchor", "$dynamicAnchor"}) {
      const JsonValue* anchor = v.find(anchor_keyword);
      if (anchor == nullptr) continue;
      if (!anchor->is_string()) return bad(doc, pointer, anchor_keyword);
      const std::string name = resource->uri + "#" + anchor->as_string();
      const auto [it, inserted] = anchors_.emplace(name, Location{doc, pointer, resource});
      if (!inserted && (it->second.doc != doc || it->second.pointer != pointer)) {
        return fail("the anchor " + quoted(name) + " is defined twice");
      }
      if (anchor_keyword[1] == 'd') resource->dynamic_anchors.emplace_back(anchor->as_string(), node);
    }
    // Even when a keyword fails, the node stays in out_.nodes, but walk returns nullptr.
    Scope s{*this, v, doc, pointer, resource, depth, *node};
    s.compile();
    return error_ ? nullptr : node;
  }

  // Names the keyword's own location; for example, pointer "" and keyword "type" give "/type".
  Node* bad(std::size_t doc, std::string_view pointer, std::string_view keyword) {
    std::string p(pointer);
    append_pointer_token(p, keyword);
    return fail("the keyword " + quoted(keyword) + " at " + where(doc, p) +
                " has a value of the wrong kind");
  }

  // The keywords of one schema object.
  struct Scope {
    // A Scope lives only for walk's call to compile; v and pointer refer to walk's arguments.
    Compiler& c;
    const JsonValue& v;
    std::size_t doc;
    const std::string& pointer;
    Resource* resource;
    int depth;
    Node& node;

    std::string child_pointer(std::string_view keyword) const {
      std::string p = pointer;
      append_pointer_token(p, keyword);
      return p;
    }
    // Returns false so that keyword functions can write return bad(...).
    bool bad(std::string_view keyword) {
      c.bad(doc, pointer, keyword);
      return false;
    }
    // The member `name` of this schema object: a linear scan, since schema objects are small
    // and most lookups miss.
    const JsonValue* find(std::string_view name) const {
      for (const JsonMember& m : v.as_object()) {
        if (m.name.size() == name.size() && m.name == name) return &m.value;
      }
      return nullptr;
    }
    // Keywords are appended to node.keywords in the order the functions below run, each linked
    // back to its node. The returned reference stays valid because each keyword is owned by its
    // own unique_ptr.
    template <class K>
    K& add(std::string_view keyword) {
      auto k = std::make_unique<K>();
      k->node = &node;
      k->name = keyword;
      K& ref = *k;
      node.keywords.push_back(std::move(k));
      return ref;
    }
    // Each overload extends the pointer and adds one to depth; the index overload gives, e.g.,
    // "/prefixItems/0".
    const Node* sub(std::string_view keyword, const JsonValue& value) {
      return c.walk(value, doc, child_pointer(keyword), resource, depth + 1);
    }
    const Node* sub(std::string_view keyword, std::string_view member, const JsonValue& value) {
      std::string p = child_pointer(keyword);
      append_pointer_token(p, member);
      return c.walk(value, doc, p, resource, depth + 1);
    }
    const Node* sub(std::string_view keyword, std::size_t index, const JsonValue& value) {
      std::string p = child_pointer(keyword);
      p += '/';
      p += std::to_string(index);
      return c.walk(value, doc, p, resource, depth + 1);
    }
    // Patterns are cached by source, so the same pattern text anywhere in the schema shares one
    // compiled Regex owned by out_.patterns.
    const Regex* regex(std::string_view keyword, const std::string& source) {
      if (const auto it = c.regexes_.find(source); it != c.regexes_.end()) return it->second;
      auto compiled = Regex::compile(source);
      if (!compiled) {
        c.fail("the pattern " + quoted(source) + " at " + c.where(doc, child_pointer(keyword)) +
               " is not a regular expression this validator can run: " + compiled.error());
        return nullptr;
      }
      c.out_.patterns.push_back(std::move(*compiled));
      c.regexes_.emplace(source, c.out_.patterns.back().get());
      return c.out_.patterns.back().get();
    }

    // Short-circuits at the first failing group; this order also fixes the order of node.keywords.
    bool compile() {
      return types() && values() && numbers() && strings() && arrays() && objects() &&
             references() && logic() && unevaluated() && others();
    }

    bool types() {
      const JsonValue* t = find("type");
      if (t == nullptr) return true;
      // The mask is the union of the named bits, e.g. ["string","null"] gives kString|kNull. An
      // unknown name or a non-string entry refuses the whole keyword, and an empty array leaves
      // the mask at 0.
      std::uint8_t mask = 0;
      auto one = [&](const JsonValue& name) {
        static constexpr std::pair<std::string_view, TypeBit> kTypes[] = {
            {"null", kNull},     {"boolean", kBoolean}, {"object", kObject}, {"array", kArray},
            {"number", kNumber}, {"string", kString},   {"integer", kInteger},
        };
        if (!name.is_string()) return false;
        for (const auto& [n, bit] : kTypes) {
          if (n == name.as_string()) {
            mask |= bit;
            return true;
          }
        }
        return false;
      };
      if (t->is_array()) {
        for (const JsonValue& e : t->as_array()) {
          if (!one(e)) return bad("type");
        }
      } else if (!one(*t)) {
        return bad("type");
      }
      add<TypeKeyword>("type").types = mask;
      return true;
    }

    bool values() {
      // const accepts any value; enum only needs to be an array.
      if (const JsonValue* k = find("const")) add<ConstKeyword>("const").value = *k;
      if (const JsonValue* k = find("enum")) {
        if (!k->is_array()) return bad("enum");
        add<EnumKeyword>("enum").values = k->as_array();
      }
      return true;
    }

    bool numbers() {
      if (const JsonValue* k = find("multipleOf")) {
        // The divisor must be strictly positive, so 0 and -2 are refused.
        if (!k->is_number() || Decimal::of(*k) <= Decimal{}) return bad("multipleOf");
        add<MultipleOfKeyword>("multipleOf").divisor = Decimal::of(*k);
      }
      static constexpr std::pair<std::string_view, BoundKeyword::Kind> kBounds[] = {
          {"minimum", BoundKeyword::Kind::Minimum},
          {"exclusiveMinimum", BoundKeyword::Kind::ExclusiveMinimum},
          {"maximum", BoundKeyword::Kind::Maximum},
          {"exclusiveMaximum", BoundKeyword::Kind::ExclusiveMaximum},
      };
      // Each bound present becomes a keyword of its own, with its limit read exactly as a Decimal.
      for (const auto& [name, kind] : kBounds) {
        const JsonValue* k = find(name);
        if (k == nullptr) continue;
        if (!k->is_number()) return bad(name);
        auto& b = add<BoundKeyword>(name);
        b.kind = kind;
        b.limit = Decimal::of(*k);
      }
      return true;
    }

    // Shared by the length, item and member counts; limits pass through non_negative_integer, so
    // 3.0 is accepted.
    bool count(std::string_view name, CountKeyword::Of of, bool is_maximum) {
      const JsonValue* k = find(name);
      if (k == nullptr) return true;
      const auto n = non_negative_integer(*k);
      if (!n) return bad(name);
      auto& kw = add<CountKeyword>(name);
      kw.of = of;
      kw.is_maximum = is_maximum;
      kw.limit = *n;
      return true;
    }

    bool strings() {
      if (!count("minLength", CountKeyword::Of::Characters, false) ||
          !count("maxLength", CountKeyword::Of::Characters, true)) {
        return false;
      }
      if (const JsonValue* k = find("pattern")) {
        if (!k->is_string()) return bad("pattern");
        const Regex* r = regex("pattern", k->as_string());
        if (r == nullptr) return false;
        auto& kw = add<PatternKeyword>("pattern");
        kw.regex = r;
        kw.source = k->as_string();
      }
      // The type of format is always checked, but a keyword is added only when formats are
      // asserted and the name is known; otherwise format has no effect.
      if (const JsonValue* k = find("format")) {
        if (!k->is_string()) return bad("format");
        const Format f = format_by_name(k->as_string());
        if (c.options_.assert_formats && f != Format::Unknown) {
          auto& kw = add<FormatKeyword>("format");
          kw.format = f;
          kw.name = k->as_string();
        }
      }
      return true;
    }

    bool arrays() {
      if (!count("minItems", CountKeyword::Of::Items, false) ||
          !count("maxItems", CountKeyword::Of::Items, true)) {
        return false;
      }
      if (const JsonValue* k = find("uniqueItems")) {
        if (!k->is_bool()) return bad("uniqueItems");
        if (k->as_bool()) add<UniqueItemsKeyword>("uniqueItems");
      }
      // prefixItems and items share one ItemsKeyword, named "items" whenever items is present: the
      // positional schemas go into prefix and the items schema into rest.
      const JsonValue* prefix = find("prefixItems");
      const JsonValue* items = find("items");
      if (prefix != nullptr || items != nullptr) {
        auto& kw = add<ItemsKeyword>(items != nullptr ? "items" : "prefixItems");
        if (prefix != nullptr) {
          if (!prefix->is_array()) return bad("prefixItems");
          for (std::size_t i = 0; i < prefix->as_array().size(); ++i) {
            const Node* n = sub("prefixItems", i, prefix->as_array()[i]);
            if (n == nullptr) return false;
            kw.prefix.push_back(n);
          }
        }
        if (items != nullptr && (kw.rest = sub("items", *items)) == nullptr) return false;
      }
      if (const JsonValue* k = find("contains")) {
        auto& kw = add<ContainsKeyword>("contains");
        if ((kw.schema = sub("contains", *k)) == nullptr) return false;
        // minContains and maxContains are read only under contains; without it they are ignored,
        // and when absent, ContainsKeyword keeps its own defaults.
        if (const JsonValue* m = find("minContains")) {
          const auto n = non_negative_integer(*m);
          if (!n) return bad("minContains");
          kw.minimum = *n;
        }
        if (const JsonValue* m = find("maxContains")) {
          const auto n = non_negative_integer(*m);
          if (!n) return bad("maxContains");
          kw.maximum = *n;
        }
      }
      return true;
    }

    // Any non-string element refuses the list; entries already pushed remain, but the error ends
    // the compilation.
    static bool string_list(const JsonValue& k, std::vector<std::string>& out) {
      if (!k.is_array()) return false;
      for (const JsonValue& e : k.as_array()) {
        if (!e.is_string()) return false;
        out.push_back(e.as_string());
      }
      return true;
    }

    bool objects() {
      if (!count("minProperties", CountKeyword::Of::Members, false) ||
          !count("maxProperties", CountKeyword::Of::Members, true)) {
        return false;
      }
      if (const JsonValue* k = find("required")) {
        auto& kw = add<RequiredKeyword>("required");
        if (!string_list(*k, kw.names)) return bad("required");
      }
      if (const JsonValue* k = find("dependentRequired")) {
        if (!k->is_object()) return bad("dependentRequired");
        auto& kw = add<DependentRequiredKeyword>("dependentRequired");
        for (const JsonMember& m : k->as_object()) {
          kw.dependencies.emplace_back(m.name, std::vector<std::string>{});
          if (!string_list(m.value, kw.dependencies.back().second)) return bad("dependentRequired");
        }
      }
      const JsonValue* props = find("properties");
      const JsonValue* patterns = find("patternProperties");
      const JsonValue* additional = find("additionalProperties");
      // The three property keywords become one PropertiesKeyword, named after additionalProperties
      // if present, else properties, else patternProperties.
      if (props != nullptr || patterns != nullptr || additional != nullptr) {
        auto& kw = add<PropertiesKeyword>(additional != nullptr ? "additionalProperties"
                                          : props != nullptr  ? "properties"
                                                              : "patternProperties");
        if (props != nullptr) {
          if (!props->is_object()) return bad("properties");
          for (const JsonMember& m : props->as_object()) {  // already sorted by name bytes
            const Node* n = sub("properties", m.name, m.value);
            if (n == nullptr) return false;
            kw.properties.emplace_back(m.name, n);
          }
        }
        if (patterns != nullptr) {
          if (!patterns->is_object()) return bad("patternProperties");
          for (const JsonMember& m : patterns->as_object()) {
            // A member name that fails to compile as a pattern leaves r null, so its subschema is
            // not walked, and fail has already recorded why.
            const Regex* r = regex("patternProperties", m.name);
            const Node* n = r != nullptr ? sub("patternProperties", m.name, m.value) : nullptr;
            if (n == nullptr) return false;
            kw.patterns.emplace_back(r, n);
          }
        }
        if (additional != nullptr &&
            (kw.additional = sub("additionalProperties", *additional)) == nullptr) {
          return false;
        }
      }
      if (const JsonValue* k = find("propertyNames")) {
        auto& kw = add<PropertyNamesKeyword>("propertyNames");
        if ((kw.schema = sub("propertyNames", *k)) == nullptr) return false;
      }
      if (const JsonValue* k = find("dependentSchemas")) {
        if (!k->is_object()) return bad("dependentSchemas");
        auto& kw = add<DependentSchemasKeyword>("dependentSchemas");
        for (const JsonMember& m : k->as_object()) {
          const Node* n = sub("dependentSchemas", m.name, m.value);
          if (n == nullptr) return false;
          kw.schemas.emplace_back(m.name, n);
        }
      }
      return true;
    }

    // The URI is resolved now, against the resource in force here, but the lookup waits in
    // pending_ because the target may not be compiled yet. The second character 'd' marks
    // $dynamicRef.
    bool references() {
      for (const char* name : {"$ref", "$dynamicRef"}) {
        const JsonValue* k = find(name);
        if (k == nullptr) continue;
        if (!k->is_string()) return bad(name);
        auto& kw = add<RefKeyword>(name);
        c.pending_.push_back({&kw, resolve_uri(resource->uri, k->as_string()), name[1] == 'd',
                              c.where(doc, child_pointer(name))});
      }
      return true;
    }

    // Callers check that the member exists first, since k is dereferenced here. An empty array or
    // a non-array is refused.
    bool schema_list(std::string_view name, std::vector<const Node*>& out) {
      const JsonValue* k = find(name);
      if (!k->is_array() || k->as_array().empty()) return bad(name);
      for (std::size_t i = 0; i < k->as_array().size(); ++i) {
        const Node* n = sub(name, i, k->as_array()[i]);
        if (n == nullptr) return false;
        out.push_back(n);
      }
      return true;
    }

    bool logic() {
      if (find("allOf") && !schema_list("allOf", add<AllOfKeyword>("allOf").schemas)) return false;
      if (find("anyOf") && !schema_list("anyOf", add<AnyOfKeyword>("anyOf").schemas)) return false;
      if (find("oneOf") && !schema_list("oneOf", add<OneOfKeyword>("oneOf").schemas)) return false;
      if (const JsonValue* k = find("not")) {
        auto& kw = add<NotKeyword>("not");
        if ((kw.schema = sub("not", *k)) == nullptr) return false;
      }
      // then and else are looked up before if, because they are walked whether or not if is
      // present.
      const JsonValue* then_value = find("then");
      const JsonValue* else_value = find("else");
      if (const JsonValue* k = find("if")) {
        auto& kw = add<IfKeyword>("if");
        if ((kw.condition = sub("if", *k)) == nullptr) return false;
        if (then_value != nullptr && (kw.then_schema = sub("then", *then_value)) == nullptr) {
          return false;
        }
        if (else_value != nullptr && (kw.else_schema = sub("else", *else_value)) == nullptr) {
          return false;
        }
      } else {
        // Without "if" they do nothing, but they are still subschemas that may hold
        // identifiers and anchors.
        if (then_value != nullptr && sub("then", *then_value) == nullptr) return false;
        if (else_value != nullptr && sub("else", *else_value) == nullptr) return false;
      }
      return true;
    }

    // collects is set on the node holding either unevaluated keyword.
    bool unevaluated() {
      if (const JsonValue* k = find("unevaluatedItems")) {
        auto& kw = add<UnevaluatedItemsKeyword>("unevaluatedItems");
        if ((kw.schema = sub("unevaluatedItems", *k)) == nullptr) return false;
        node.collects = true;
      }
      if (const JsonValue* k = find("unevaluatedProperties")) {
        auto& kw = add<UnevaluatedPropertiesKeyword>("unevaluatedProperties");
        if ((kw.schema = sub("unevaluatedProperties", *k)) == nullptr) return false;
        node.collects = true;
      }
      return true;
    }

    // Subschemas that apply nothing themselves but may be referenced.
    bool others() {
      // Each $defs value must be a schema; walking it registers its $id and anchors for
      // references.
      if (const JsonValue* k = find("$defs")) {
        if (!k->is_object()) return bad("$defs");
        for (const JsonMember& m : k->as_object()) {
          if (sub("$defs", m.name, m.value) == nullptr) return false;
        }
      }
      if (const JsonValue* k = find("contentSchema")) {
        if (sub("contentSchema", *k) == nullptr) return false;
      }
      return true;
    }
  };

  // Loads the bundled meta-schemas as further documents, once.
  bool load_bundled() {
    // Returns false when already loaded, including by run at its start, so resolve retries its
    // lookup at most once.
    if (loaded_bundled_) return false;
    loaded_bundled_ = true;
    Resource* base = new_resource(std::string(kDefaultBase));
    for (const JsonValue& doc : bundled_documents()) {
      // A schema that carries a meta-schema's own "$id" keeps it: its copy answers.
      const JsonValue* id = doc.find("$id");
      // A bundled document whose $id is already a resource is not added again.
      if (id != nullptr && id->is_string() && resources_.contains(id->as_string())) continue;
      add_document(doc, true);
      walk(doc, docs_.size() - 1, "", base, 0);
    }
    return true;
  }

  // The fragment is percent-decoded first. A fragment that is empty or starts with '/' selects a
  // resource and a pointer within it; any other fragment names an anchor. For example,
  // "x.json#foo" looks up the anchor "x.json#foo", while "x.json#/$defs/a" finds x.json and then
  // "/$defs/a" inside it.
  void resolve(const Pending& p) {
    const UriParts parts = split_fragment(p.uri);
    std::string fragment;
    if (!percent_decode(parts.fragment, fragment)) {
      fail("the reference " + quoted(p.uri) + " at " + p.where + " has a malformed fragment");
      return;
    }
    const std::string base(parts.uri);
    const bool by_anchor = !fragment.empty() && fragment.front() != '/';
    auto lookup = [&]() -> const Location* {
      if (by_anchor) {
        const auto it = anchors_.find(base + "#" + fragment);
        return it == anchors_.end() ? nullptr : &it->second;
      }
      const auto it = resources_.find(base);
      return it == resources_.end() ? nullptr : &it->second;
    };
    const Location* found = lookup();
    // A miss loads the bundled meta-schemas once and looks again.
    if (found == nullptr && load_bundled()) found = lookup();
    // Walking the bundled documents may itself have failed.
    if (error_) return;
    if (found == nullptr) {
      fail("the reference " + quoted(p.uri) + " at " + p.where +
           " does not resolve inside the schema (other documents are never fetched)");
      return;
    }
    const Location target = *found;
    // The fragment extends the resource's own pointer, e.g. a resource at "/$defs/x" with "#/a"
    // gives "/$defs/x/a".
    const std::string pointer = by_anchor ? target.pointer : target.pointer + fragment;
    Node* node = nullptr;
    if (const auto it = nodes_.find(key(target.doc, pointer)); it != nodes_.end()) {
      node = it->second;
    } else {
      const JsonValue* value = navigate(*docs_[target.doc].root, pointer);
      if (value == nullptr) {
        fail("the reference " + quoted(p.uri) + " at " + p.where +
             " points to nothing inside the schema");
        return;
      }
      // A subschema reached only through a reference is compiled now, with its depth counted from
      // 0 again.
      node = walk(*value, target.doc, pointer, target.resource, 0);
      if (node == nullptr) return;
    }
    p.keyword->target = node;
    // A dynamic reference is dynamic only when it lands on a "$dynamicAnchor" of its name.
    if (p.dynamic && by_anchor && node->resource->find_dynamic_anchor(fragment) == node) {
      p.keyword->anchor = fragment;
    }
  }

  // Array tokens must be canonical decimal indexes within range: "", "01", "-1" and "1a" are
  // refused. A step through a scalar, or a missing member, gives nullptr.
  static const JsonValue* navigate(const JsonValue& root, std::string_view pointer) {
    std::vector<std::string> tokens;
    if (!parse_pointer(pointer, tokens)) return nullptr;
    const JsonValue* at = &root;
    for (const std::string& t : tokens) {
      if (at->is_object()) {
        at = at->find(t);
      } else if (at->is_array()) {
        std::size_t index = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), index);
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() ||
            (t.size() > 1 && t[0] == '0') || index >= at->as_array().size()) {
          return nullptr;
        }
        at = &at->as_array()[index];
      } else {
        return nullptr;
      }
      if (at == nullptr) return nullptr;
    }
    return at;
  }

  Schema& out_;
  const CompileOptions& options_;
  std::vector<Document> docs_;
  // Keyed by absolute URI without fragment.
  std::unordered_map<std::string, Location> resources_;
  std::unordered_map<std::string, Location> anchors_;
  // Keyed by key(doc, pointer); a null entry marks a location that failed.
  std::unordered_map<std::string, Node*> nodes_;
  std::unordered_map<std::string, const Regex*> regexes_;  // one compiled copy per pattern
  std::vector<Pending> pending_;
  bool loaded_bundled_ = false;
  std::optional<CompileError> error_;
};

// The 2020-12 meta-schema, compiled once from the bundled documents.
const Schema* meta_schema() {
  // Built on first use from the bundled documents with default options; it is null if any bundled
  // text fails to parse or the set fails to compile, and then every compile call fails.
  static const std::unique_ptr<Schema> schema = []() -> std::unique_ptr<Schema> {
    const auto& docs = bundled_documents();
    for (const JsonValue& d : docs) {
      if (!d.is_object()) return nullptr;
    }
    auto s = std::make_unique<Schema>();
    const CompileOptions options;
    if (!Compiler(*s, options).run(docs.front(), true)) return nullptr;
    return s;
  }();
  return schema.get();
}

}  // namespace
}  // namespace detail

// The schema is validated against the meta-schema first, so the Compiler below sees only
// conforming documents; the compile itself uses the caller's options.
std::expected<std::shared_ptr<const Schema>, CompileError> compile(const JsonValue& schema,
                                                                   const CompileOptions& options) {
  const Schema* meta = detail::meta_schema();
  if (meta == nullptr) return std::unexpected(CompileError{"the bundled meta-schema does not compile"});
  if (auto conforms = validate(*meta, schema); !conforms) {
    const auto& f = conforms.error();
    return std::unexpected(CompileError{
        "the schema does not conform to the 2020-12 meta-schema at " +
        (f.instance_location.empty() ? std::string("the root") : f.instance_location) + ": " +
        f.message});
  }
  auto out = std::make_shared<Schema>();
  TABULON_TRY(detail::Compiler(*out, options).run(schema, false));
  return out;
}

}  // namespace tabulon::jsonschema
