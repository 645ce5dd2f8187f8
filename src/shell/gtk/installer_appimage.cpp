#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "shell/gtk/appimage.hpp"
#include "shell/installer.hpp"

namespace murra::shell {
namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The name of the temporary file that a new image is written to beside `target`, before its
// random suffix.
std::string temporary_prefix(const std::filesystem::path& target) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"." + temporary` as an overlapping copy.
  std::string name = ".";
  name.append(target.filename().string()).append(".update-");
  return name;
}

// A kill while an update was written leaves a full-size temporary file behind; the next update
// clears them away first. Only regular files of exactly mkostemp's shape go.
void remove_leftovers(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(target.parent_path(), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::error_code kind;
    if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
    std::filesystem::remove(it->path(), kind);
  }
}

// A new file beside `target`, named after it, its path left in `temp`: an install writes the new
// image there, and the same try before an update is fetched tells whether one could be installed.
Result<int> create_beside(const std::filesystem::path& target, std::string& temp) {
  // Beside the target, so that the rename stays on one file system and is atomic.
  std::string name = temporary_prefix(target);
  name.append("XXXXXX");
  temp = (target.parent_path() / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error("Couldn't create a file beside " + target.string()));
  return fd;
}

// Makes a rename in `folder` last through a power cut; the rename has happened either way.
void sync_folder(const std::filesystem::path& folder) {
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);
}

// Writes `image` beside `target` and renames it over `target` in one step, with `target`'s
// permissions, so that a failure leaves the old file whole.
Result<void> replace_file_atomically(const std::filesystem::path& target,
                                     std::span<const std::uint8_t> image) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return fail(os_error("Couldn't read " + target.string()));
  remove_leftovers(target);
  std::string temp;
  auto created = create_beside(target, temp);
  if (!created) return std::unexpected(created.error());
  Fd file{*created};
  auto abandon = [&](const std::string& what) {
    Error error{os_error(what)};
    ::unlink(temp.c_str());
    return std::unexpected(error);
  };
  const std::uint8_t* data = image.data();
  size_t left = image.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("Couldn't write the update");
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fchmod(file.fd, info.st_mode & 07777) != 0)
    return abandon("Couldn't set the update's mode");
  if (::fsync(file.fd) != 0) return abandon("Couldn't write the update");
  if (::close(file.fd) != 0) {
    file.fd = -1;
    return abandon("Couldn't write the update");
  }
  file.fd = -1;
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return abandon("Couldn't replace " + target.string());
  sync_folder(target.parent_path());
  return {};
}

// Starts `program` with `arguments` once this process has ended, so that the new start does not
// meet this instance's single-instance guard.
Result<void> start_after_exit(const std::filesystem::path& program,
                              std::span<const std::string> arguments) {
  if (::access(program.c_str(), X_OK) != 0)
    return fail(os_error("Couldn't start " + program.string()));
  // Everything the child needs is made before fork: only async-signal-safe calls follow it.
  std::vector<std::string> strings;
  strings.push_back(program.string());
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The write end stays open in this process only; when this process ends, the child reads
  // end-of-file and starts the program.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error("Couldn't start " + program.string()));
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(os_error("Couldn't start " + program.string()));
  }
  if (child == 0) {
    // Nothing of this instance (its guard's lock, its bus connection) may live on in the new one.
    if (fds[0] > 3) ::close_range(3, static_cast<unsigned>(fds[0]) - 1, 0);
    ::close_range(static_cast<unsigned>(fds[0]) + 1, ~0u, 0);
    ::setsid();
    char byte;
    while (true) {
      ssize_t n = ::read(fds[0], &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(fds[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[0]);
  // Deliberately left open: it closes when this process ends.
  (void)fds[1];
  return {};
}

// The file that an update replaces: the AppImage, or the file that a link to it leads to (the
// link stays a link).
Result<std::filesystem::path> replaced_file() {
  auto named = gtk::running_appimage();
  if (!named) return fail("this installation is updated by the system, not by Murra");
  std::error_code ec;
  auto target = std::filesystem::canonical(*named, ec);
  if (ec) return fail("Couldn't read " + named->string() + ": " + ec.message());
  return target;
}

// Only an AppImage updates itself: the new image replaces the running file.
class AppImageInstaller final : public Installer {
 public:
  std::optional<Platform> updates_itself() const override {
    if (!gtk::running_appimage()) return std::nullopt;
    return Platform{"linux", "x86_64", "appimage"};
  }

  // An AppImage in a folder that is not the user's (in /opt, say) cannot be replaced.
  Result<void> can_install() const override {
    auto target = replaced_file();
    if (!target) return std::unexpected(target.error());
    std::string temp;
    auto created = create_beside(*target, temp);
    if (!created) return std::unexpected(created.error());
    ::close(*created);
    ::unlink(temp.c_str());
    return {};
  }

  bool accepts(PackageKind kind) const override { return kind == PackageKind::elf; }

  Result<void> install(const InstallRequest& request,
                       const std::function<void()>& before_exit) override {
    if (!accepts(request.kind)) return fail("invalid updater binary format");
    auto target = replaced_file();
    if (!target) return std::unexpected(target.error());
    auto replaced = replace_file_atomically(*target, request.package);
    if (!replaced) return replaced;
    if (request.relaunch) {
      auto started = start_after_exit(*target, request.program_args);
      if (!started) return started;
    }
    if (before_exit) before_exit();
    std::exit(0);
  }
};

}  // namespace

std::unique_ptr<Installer> make_installer(std::string) {
  return std::make_unique<AppImageInstaller>();
}

}  // namespace murra::shell
