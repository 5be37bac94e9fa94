// Facts only administrators can change, kept outside the program's folders: a few small named
// values per scope (one installation of a program), for what a file another account can write
// must never decide, and the holds of a scope that exclude other processes (one program per
// installation, one write sequence at a time). Called by the application's state-file seals and
// its start; the application names its product. Never logs and never throws.
//
// Where they live: on Windows one value per scope under the key
// HKEY_LOCAL_MACHINE\SOFTWARE\<product>\Installations when the process runs elevated (a key only
// Administrators and SYSTEM may change), else under HKEY_CURRENT_USER\Software\<product>\Installations;
// an elevated process never reads the user's hive. On Linux one file per scope, mode 0600, in a state folder of mode 0700 that
// belongs to the running user: the folder the environment variable `folder_variable` names when
// it is set (each test run gives its programs one of their own), else `$XDG_STATE_HOME/<product
// in lower case>` or `~/.local/state/<product in lower case>`. The folder is made without
// following a link at its name and refused when it is not the user's own and private; every
// write goes through a new temporary file and a rename, flushed to the disk.
//
// Where the holds live, so that no other account can take one first or keep one: on Linux an
// flock of the owner-only file "<scope>.<use>.lock" of that same state folder, opened without
// following a link. On Windows mutexes: elevated above the machine's other accounts, one in the
// private namespace named after the product whose boundary is the Administrators group (no other
// account may create it, and its list lets only Administrators and SYSTEM open it), and for the
// program's hold also one in the session's own namespace ("Local\"), which an unelevated start of
// the same session takes too; unelevated, the session's one alone, with a list for SYSTEM,
// Administrators and the running user. The system lets go of every hold when its process ends,
// however it ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

// Names to values; names of at most 100 printable ASCII characters, values of at most 1000 bytes.
using Facts = std::map<std::string, std::string, std::less<>>;

struct FactsPlace {
  std::string product;          // letters, digits, blanks, '.', '-' and '_'
  // Linux: the variable that names another state folder. Windows never reads it: a process the
  // elevation prompt started has the user's environment.
  std::string folder_variable;
};

// What a hold of a scope excludes.
enum class HoldUse {
  Writes,   // the write sequence of the scope's facts and of the files they vouch for
  Program,  // a second program of the installation the scope names
};

// A hold taken (or, default-made, none): let go when it goes, on the thread that took it. A hold
// is re-entrant on that thread; any other thread or process waits for it or is told it is taken.
class FactsHold {
 public:
  FactsHold() = default;
  explicit FactsHold(std::function<void()> let_go) : let_go_(std::move(let_go)) {}
  FactsHold(FactsHold&& other) noexcept : let_go_(std::exchange(other.let_go_, nullptr)) {}
  FactsHold& operator=(FactsHold&& other) noexcept {
    if (this != &other) {
      release();
      let_go_ = std::exchange(other.let_go_, nullptr);
    }
    return *this;
  }
  FactsHold(const FactsHold&) = delete;
  FactsHold& operator=(const FactsHold&) = delete;
  ~FactsHold() { release(); }
  bool held() const { return static_cast<bool>(let_go_); }
  void release() {
    if (auto let_go = std::exchange(let_go_, nullptr)) let_go();
  }

 private:
  std::function<void()> let_go_;
};

class AdminFacts {
 public:
  virtual ~AdminFacts() = default;
  // Every fact of `scope` (lowercase letters and digits, at most 64), empty when none was ever
  // written. An error (the system's text, or why the place is refused) when they cannot be read.
  virtual std::expected<Facts, std::string> read(std::string_view scope) = 0;
  // Sets the facts `changes` names, keeping the others, in one atomic and durable write.
  virtual std::expected<void, std::string> write(std::string_view scope, const Facts& changes) = 0;
  // Forgets every fact of `scope`.
  virtual std::expected<void, std::string> remove(std::string_view scope) = 0;
  // The hold of `scope` for `use`: with `wait` once every other holder let go; without, at once,
  // a hold of nothing when another thread or process has it. An error (the system's text, or why
  // the place is refused) when it cannot be taken. write() takes the Writes hold itself, so a
  // caller holding it writes within its own sequence.
  virtual std::expected<FactsHold, std::string> hold(std::string_view scope, HoldUse use, bool wait) = 0;
};

// The system's place of `place`'s facts.
std::unique_ptr<AdminFacts> open_admin_facts(FactsPlace place);
// What callers use: the fake a test installed, else the system's place of the product given to
// set_admin_facts_place (before that, every call fails).
AdminFacts& admin_facts();
// The first call names the place for the rest of the run; later calls change nothing.
void set_admin_facts_place(FactsPlace place);
void set_admin_facts_for_tests(AdminFacts* fake);  // nullptr restores the system's place

// The folder's absolute path as this system tells folders apart (letter case folded on
// Windows), links left as they are: the text a caller hashes into a scope for that folder.
std::string folder_identity(const std::filesystem::path& folder);

// Pieces shared by the targets.
bool valid_facts_scope(std::string_view scope);
bool valid_facts_product(std::string_view product);
// The facts as one JSON object of texts, and back (nothing for any other text).
std::string facts_text(const Facts& facts);
std::optional<Facts> facts_of_text(std::string_view text);
// Whether every name and value of `facts` is one the place keeps.
bool valid_facts(const Facts& facts);
// The name a hold's file or objects carry for `use` ("escritura", "programa").
std::string_view hold_use_name(HoldUse use);
// Windows: the mutexes a hold takes, in the order it takes them. Elevated above the other
// accounts: "<product>\\<use>-<scope>" in the administrators' private namespace, then for the
// program's hold "Local\\<product>-<use>-<scope>"; unelevated: the "Local\\" one alone.
std::vector<std::string> hold_object_names(std::string_view product, std::string_view scope, HoldUse use,
                                           bool elevated_above_others);
// Windows: the protected list (SDDL) of those mutexes and of the private namespace: SYSTEM and
// Administrators, and for an object of the session's namespace the running user (`user_sid`).
std::string hold_object_sddl(bool private_namespace, std::string_view user_sid);

}  // namespace norvane
