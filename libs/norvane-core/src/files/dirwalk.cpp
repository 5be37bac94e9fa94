/*
 * Chooses the walker for folder walks, where an override set for tests wins over the target's real
 * one, and holds the path and attribute rules walkers share.
 */
#include "norvane-core/files/dirwalk.h"

namespace norvane {
namespace {

constexpr std::uint32_t kAttrDirectory = 0x10, kAttrReparsePoint = 0x400;
constexpr std::uint32_t kTagNameSurrogate = 0x20000000;

FolderWalker*& walker_override() {
  static FolderWalker* w = nullptr;
  return w;
}

}  // namespace

FolderWalker& real_folder_walker();  // one per target

FolderWalker& folder_walker() {
  FolderWalker* w = walker_override();
  return w ? *w : real_folder_walker();
}

void set_folder_walker_for_tests(FolderWalker* walker) { walker_override() = walker; }

std::string walk_child_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

// Both bits are needed: a symbolic link to a folder (attributes 0x410, tag 0xA000000C) gives true,
// while a reparse point whose tag lacks the surrogate bit gives false, so descends_into still
// enters it.
bool is_name_surrogate_link(std::uint32_t attributes, std::uint32_t reparse_tag) {
  return (attributes & kAttrReparsePoint) && (reparse_tag & kTagNameSurrogate);
}

bool descends_into(std::uint32_t attributes, std::uint32_t reparse_tag) {
  return (attributes & kAttrDirectory) && !is_name_surrogate_link(attributes, reparse_tag);
}

}  // namespace norvane
