// Facts only administrators can change: the seam, and the text form both targets keep.
#include "norvane-core/files/adminfacts.h"

#include <atomic>
#include <mutex>

#include "norvane-core/text/json.h"

namespace norvane {

namespace {

// A fake, when set, wins over the real store. It is atomic so that admin_facts can check it
// without taking the lock.
struct Seam {
  std::mutex lock;
  std::unique_ptr<AdminFacts> real;  // set once, never replaced: callers hold it through their calls
  std::atomic<AdminFacts*> fake{nullptr};
};

Seam& seam() {
  static Seam* s = new Seam;  // used by threads until the process ends
  return *s;
}

// Before the application names its product there is no place to keep anything.
class NoPlace final : public AdminFacts {
 public:
  std::expected<Facts, std::string> read(std::string_view) override { return std::unexpected(text()); }
  std::expected<void, std::string> write(std::string_view, const Facts&) override { return std::unexpected(text()); }
  std::expected<void, std::string> remove(std::string_view) override { return std::unexpected(text()); }
  std::expected<FactsHold, std::string> hold(std::string_view, HoldUse, bool) override { return std::unexpected(text()); }

 private:
  static std::string text() { return "sin lugar para los datos protegidos"; }
};

constexpr std::size_t kMaxName = 100, kMaxValue = 1000;

}  // namespace

// The lock covers only the look at the pointer, not the use of the returned object. Callers may
// keep the reference because the real store and the fallback are never destroyed; a fake must
// outlive its users.
AdminFacts& admin_facts() {
  Seam& s = seam();
  if (AdminFacts* fake = s.fake.load()) return *fake;
  static NoPlace* none = new NoPlace;
  std::lock_guard hold(s.lock);
  return s.real ? *s.real : *none;
}

// The first place given wins, and later calls change nothing. Until then admin_facts answers with
// the object that refuses every operation.
void set_admin_facts_place(FactsPlace place) {
  Seam& s = seam();
  std::lock_guard hold(s.lock);
  if (!s.real) s.real = open_admin_facts(std::move(place));
}

void set_admin_facts_for_tests(AdminFacts* fake) { seam().fake = fake; }

// Scopes become part of file and object names, so separators, dots and capitals are refused:
// "abc1" passes, "a.b" and "Abc" do not.
bool valid_facts_scope(std::string_view scope) {
  if (scope.empty() || scope.size() > 64) return false;
  for (const char c : scope)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool valid_facts_product(std::string_view product) {
  if (product.empty() || product.size() > 64 || product.front() == ' ' || product.back() == ' ') return false;
  for (const char c : product) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  // Both consist of allowed characters, so the loop lets them through, yet as a folder name they
  // would mean the current or parent folder.
  return product != "." && product != "..";
}

// Sizes are in bytes: a value of 1000 passes, one of 1001 fails. Names take printable ASCII
// without spaces. Bytes from 0x80 up fail whether char is signed (below 0x21) or unsigned (above
// 0x7e). An empty map is valid.
bool valid_facts(const Facts& facts) {
  for (const auto& [name, value] : facts) {
    if (name.empty() || name.size() > kMaxName || value.size() > kMaxValue) return false;
    for (const char c : name)
      if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string facts_text(const Facts& facts) {
  Json doc = Json::object();
  for (const auto& [name, value] : facts) doc[name] = value;
  return dump_compact(doc);
}

std::string_view hold_use_name(HoldUse use) { return use == HoldUse::Program ? "programa" : "escritura"; }

// For product "P" and scope "abc", Writes gives "Local\P-escritura-abc", or "P\escritura-abc" when
// elevated above others. Program in the elevated case gives two names, the "P\" one first.
std::vector<std::string> hold_object_names(std::string_view product, std::string_view scope, HoldUse use,
                                           bool elevated_above_others) {
  const std::string tail = std::string(hold_use_name(use)) + "-" + std::string(scope);
  const std::string local = "Local\\" + std::string(product) + "-" + tail;
  if (!elevated_above_others) return {local};
  std::vector<std::string> names{std::string(product) + "\\" + tail};
  // An unelevated start of the player, in this session, holds the session's one.
  if (use == HoldUse::Program) names.push_back(local);
  return names;
}

// The list is protected from inherited entries and grants full access to the system and to
// administrators. The user's own entry is added only outside a private namespace and when a SID is
// given.
std::string hold_object_sddl(bool private_namespace, std::string_view user_sid) {
  std::string sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  if (!private_namespace && !user_sid.empty()) sddl += "(A;;GA;;;" + std::string(user_sid) + ")";
  return sddl;
}

// All or nothing: one value that is not a string, or one entry beyond the limits of valid_facts,
// rejects the whole text, so callers never get part of it.
std::optional<Facts> facts_of_text(std::string_view text) {
  const auto doc = parse_json_text(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Facts out;
  for (const auto& [name, value] : doc->items()) {
    if (!value.is_string()) return std::nullopt;
    out[name] = value.get<std::string>();
  }
  if (!valid_facts(out)) return std::nullopt;
  return out;
}

}  // namespace norvane
