/*
 * Recognises a package by its leading bytes, writes a Windows installer to disk together with the
 * command line that starts it, and finds the AppImage behind the running process. The PackageKind
 * decides which file extension, program and argument builder prepare_windows_installer uses.
 * Starting that program is left to the caller.
 */
#include "update/package_file.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "update/installer_args.hpp"

namespace murra::update {
namespace {

std::string random_suffix(size_t count) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (sodium_init() < 0) return "000000";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // randombytes_uniform gives each of the 62 characters the same chance; a plain remainder would
    // not, as 62 does not divide the range of a 32-bit number.
    out.push_back(kAlphabet[randombytes_uniform(static_cast<std::uint32_t>(kAlphabet.size()))]);
  }
  return out;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
  // The size is tested first because std::equal reads as many bytes as magic has.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes, std::string_view target) {
  static constexpr std::uint8_t kMz[] = {'M', 'Z'};
  static constexpr std::uint8_t kMsi[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  static constexpr std::uint8_t kElf[] = {0x7F, 'E', 'L', 'F'};
  // Only the prefix is compared, and only with the target's own kinds: an ELF file offered for
  // "windows" fails, as do empty bytes and a target not named here.
  if (target == "windows") {
    if (starts_with(bytes, kMz)) return PackageKind::nsis;
    if (starts_with(bytes, kMsi)) return PackageKind::msi;
  } else if (target == "linux") {
    if (starts_with(bytes, kElf)) return PackageKind::elf;
  }
  return fail("invalid updater binary format");
}

Result<InstallerStart> prepare_windows_installer(const FoundUpdate& update,
                                                 std::span<const std::uint8_t> bytes,
                                                 PackageKind kind,
                                                 const std::filesystem::path& temp_root,
                                                 std::optional<std::string_view> system_root,
                                                 std::string_view product_name) {
  if (kind != PackageKind::nsis && kind != PackageKind::msi) {
    return fail("invalid updater binary format");
  }
  // For product "Murra" and version 1.2.0, an NSIS package ends up as
  // Murra-1.2.0-updater-XXXXXX/Murra-1.2.0-installer.exe, with six random characters for the X's.
  const std::string stem = std::string(product_name) + "-" + update.version;
  std::filesystem::path folder;
  for (int attempt = 0;; ++attempt) {
    folder = temp_root / (stem + "-updater-" + random_suffix(6));
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists. Only that
    // case draws a new name, for at most 17 tries, and an existing folder is never reused.
    if (std::filesystem::create_directory(folder, ec)) break;
    if (ec || attempt == 16) {
      return fail("Couldn't create a folder for the installer: " +
                  (ec ? ec.message() : std::string("every name was taken")));
    }
  }
  const std::filesystem::path file =
      folder / (stem + "-installer" + (kind == PackageKind::msi ? ".msi" : ".exe"));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
    // afterwards. The file must also be closed before it can be started.
    out.close();
    if (!out) return fail("Couldn't write the installer " + file.string());
  }

  InstallerStart start;
  start.file = file;
  // An NSIS package is itself the program to run, while an MSI package is passed by path as an
  // argument to another program.
  if (kind == PackageKind::nsis) {
    start.program = file;
    start.arguments = join_arguments(nsis_arguments(update.install_mode, update.relaunch,
                                                    update.program_args, update.installer_args));
  } else {
    start.program = msi_program(system_root);
    start.arguments =
        join_arguments(msi_arguments(file.string(), update.install_mode, update.relaunch,
                                     update.program_args, update.installer_args));
  }
  return start;
}

std::optional<std::filesystem::path> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (!value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  std::error_code ec;
  // A relative path would depend on the current directory, so it is refused. With an error code,
  // is_regular_file returns false for a missing file instead of throwing.
  if (!path.is_absolute() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace murra::update
