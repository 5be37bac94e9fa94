// Facts only administrators can change, kept outside the program's folders: a few small named
// values per scope (one installation of a program), for what a file another account can write
// must never decide. Called by the application's state-file seals; the application names its
// product. Never logs and never throws.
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
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// Names to values; names of at most 100 printable ASCII characters, values of at most 1000 bytes.
using Facts = std::map<std::string, std::string, std::less<>>;

struct FactsPlace {
  std::string product;          // letters, digits, blanks, '.', '-' and '_'
  // Linux: the variable that names another state folder. Windows never reads it: a process the
  // elevation prompt started has the user's environment.
  std::string folder_variable;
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

}  // namespace norvane
