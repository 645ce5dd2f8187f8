/*
 * Writes an installer package into a new folder of its own, works out the command that starts it,
 * and clears such folders away later. Nothing is started here; the caller receives the program and
 * its argument text. Writing and clearing are tied together only by the folder's name, so a change
 * to how prepare_installer_folder composes it must be matched in is_installer_folder_name.
 */
#include "shell/installer_folder.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "shell/installer_args.hpp"

namespace murra::shell {
namespace {

constexpr std::string_view kUpdaterInfix = "-updater-";
constexpr size_t kSuffixLength = 6;

// Decides what gets deleted with all its contents, so the whole pattern is checked. For the
// product Murra, Murra-1.2.0-updater-aB3dE9 matches, but Murra-updater-aB3dE9 does not: its infix
// starts at 5, right after the product, which leaves no place for a version.
bool is_installer_folder_name(std::string_view name, std::string_view product_name) {
  if (!name.starts_with(product_name) || !name.substr(product_name.size()).starts_with('-')) {
    return false;
  }
  // Searched from the end, so a version that itself contains the infix does not shift the suffix.
  const size_t infix = name.rfind(kUpdaterInfix);
  if (infix == std::string_view::npos || infix <= product_name.size()) return false;
  const std::string_view suffix = name.substr(infix + kUpdaterInfix.size());
  return suffix.size() == kSuffixLength && std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0;
         });
}

// Draws from letters and digits only, the same set that is_installer_folder_name accepts.
std::string random_suffix(size_t count) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // A repeated call returns 1, not an error, so only a negative result counts as failure.
  if (sodium_init() < 0) return "000000";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))]);
  }
  return out;
}

}  // namespace

Result<InstallerStart> prepare_installer_folder(const InstallRequest& request,
                                                const std::filesystem::path& temp_root,
                                                std::optional<std::string_view> system_root,
                                                std::string_view product_name) {
  if (request.kind != PackageKind::nsis && request.kind != PackageKind::msi) {
    return fail("invalid updater binary format");
  }
  const std::string stem = std::string(product_name) + "-" + request.version;
  std::filesystem::path folder;
  for (int attempt = 0;; ++attempt) {
    folder = temp_root / (stem + std::string(kUpdaterInfix) + random_suffix(kSuffixLength));
    std::error_code ec;
    // An existing directory gives false with no error set, and another suffix is tried, up to 17
    // names in all. A real error, such as a missing temp_root, ends the loop at once.
    if (std::filesystem::create_directory(folder, ec)) break;
    if (ec || attempt == 16) {
      return fail("Couldn't create a folder for the installer: " +
                  (ec ? ec.message() : std::string("every name was taken")));
    }
  }
  const bool msi = request.kind == PackageKind::msi;
  const std::filesystem::path file = folder / (stem + "-installer" + (msi ? ".msi" : ".exe"));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(request.package.data()),
              static_cast<std::streamsize>(request.package.size()));
    // Closed before the check, so that a failure to flush the last bytes is noticed too, and the
    // file is no longer open for writing when the caller starts it.
    out.close();
    if (!out) return fail("Couldn't write the installer " + file.string());
  }

  InstallerStart start;
  start.file = file;
  if (msi) {
    start.program = msi_program(system_root);
    start.arguments = join_arguments(msi_arguments(file.string(), request.mode, request.relaunch,
                                                   request.program_args, request.installer_args));
  } else {
    start.program = file;
    start.arguments = join_arguments(nsis_arguments(request.mode, request.relaunch,
                                                    request.program_args, request.installer_args));
  }
  return start;
}

void remove_installer_folders(const std::filesystem::path& temp_root,
                              std::string_view product_name) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(temp_root, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    // Separate for each entry, so a folder that cannot be removed does not keep the others from
    // being tried.
    std::error_code ignored;
    if (!entry.is_directory(ignored) ||
        !is_installer_folder_name(entry.path().filename().string(), product_name)) {
      continue;
    }
    // Stops at a file in use; the rest goes at a later start.
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace murra::shell
