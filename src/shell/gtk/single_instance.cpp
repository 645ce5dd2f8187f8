#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>

#include "shell/gtk/glib_util.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kInterfaceXml =
    "<node><interface name='%s.SingleInstance'>"
    "<method name='SecondStart'><arg type='aay' name='args' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/></method>"
    "</interface></node>";
constexpr int kHandOverTimeoutMs = 10000;
constexpr int kAckTimeoutSeconds = 3;
constexpr std::uint32_t kMaxMessage = 1 << 20;

std::string object_path_for(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  return path;
}

std::string current_dir() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The folder for the lock and the socket: the runtime folder, or a private folder of ours in /tmp.
Result<std::filesystem::path> runtime_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return std::filesystem::path(runtime);
  }
  std::filesystem::path dir = "/tmp/" + identifier + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("mkdir"));
  // Someone else's folder or a link there would let another user answer for us.
  if (::lstat(dir.c_str(), &info) != 0) return fail(errno_text("lstat"));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

void put_item(std::string& out, std::string_view item) {
  auto size = static_cast<std::uint32_t>(item.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(item);
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out;
  put_item(out, cwd);
  for (const auto& arg : args) put_item(out, arg);
  return out;
}

std::optional<std::vector<std::string>> decode(std::string_view in) {
  std::vector<std::string> items;
  while (!in.empty()) {
    std::uint32_t size = 0;
    if (in.size() < sizeof size) return std::nullopt;
    std::memcpy(&size, in.data(), sizeof size);
    in.remove_prefix(sizeof size);
    if (in.size() < size) return std::nullopt;
    items.emplace_back(in.substr(0, size));
    in.remove_prefix(size);
  }
  if (items.empty()) return std::nullopt;
  return items;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<void> hand_over_once(const std::filesystem::path& path, const std::string& message) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(errno_text("socket"));
  auto address = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(errno_text("connect"));
  }
  timeval timeout{kAckTimeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (!write_all(fd.get(), message)) return fail(errno_text("write"));
  ::shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  ssize_t n;
  do {
    n = ::read(fd.get(), &ack, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return fail("the running instance did not answer");
  return {};
}

// The holder of the lock may still be setting up its socket, or busy for a moment: try for a
// while before giving up.
Result<void> hand_over_by_socket(const std::filesystem::path& path,
                                 const std::vector<std::string>& args) {
  const std::string message = encode(args, current_dir());
  Result<void> handed;
  for (int attempt = 0; attempt < 20; ++attempt) {
    handed = hand_over_once(path, message);
    if (handed) return handed;
    ::usleep(250 * 1000);
  }
  return handed;
}

GVariant* bytes_variant(std::string_view bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string variant_bytes(GVariant* value) {
  gsize size = 0;
  auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
  return std::string(data, size);
}

}  // namespace

struct SingleInstance::State {
  std::string identifier;
  Handler handler;
  GDBusConnection* bus = nullptr;  // owned reference
  guint registration = 0;
  bool owns_name = false;
  bool lock_held_elsewhere = false;
  UniqueFd lock;
  std::filesystem::path socket_path;
  GSocket* listener = nullptr;
  GSource* accept_source = nullptr;

  ~State() { release(); }

  void release() {
    if (accept_source != nullptr) {
      g_source_destroy(accept_source);
      g_source_unref(accept_source);
      accept_source = nullptr;
    }
    if (listener != nullptr) {
      g_socket_close(listener, nullptr);
      g_object_unref(listener);
      listener = nullptr;
      ::unlink(socket_path.c_str());
    }
    lock.reset();
    if (bus != nullptr) {
      if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
      if (owns_name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", identifier.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
      g_object_unref(bus);
      bus = nullptr;
    }
    registration = 0;
    owns_name = false;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (std::strcmp(method, "SecondStart") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
      return;
    }
    std::vector<std::string> args;
    GVariant* list = g_variant_get_child_value(parameters, 0);
    GVariant* cwd = g_variant_get_child_value(parameters, 1);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* arg = g_variant_get_child_value(list, i);
      args.push_back(variant_bytes(arg));
      g_variant_unref(arg);
    }
    std::string dir = variant_bytes(cwd);
    g_variant_unref(list);
    g_variant_unref(cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->handler(std::move(args), std::move(dir));
  }

  static gboolean on_accept(GSocket* socket, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    GSocket* peer = g_socket_accept(socket, nullptr, nullptr);
    if (peer == nullptr) return G_SOURCE_CONTINUE;
    int fd = g_socket_get_fd(peer);
    ucred cred{};
    socklen_t length = sizeof cred;
    bool same_user =
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
    std::string message;
    if (same_user) {
      // GSocket hands over the peer non-blocking; a start that is slow to write would then
      // look like one that sent nothing.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char buffer[4096];
      while (message.size() <= kMaxMessage) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        message.append(buffer, static_cast<size_t>(n));
      }
    }
    auto items = same_user ? decode(message) : std::nullopt;
    if (items) (void)write_all(fd, "1");
    g_socket_close(peer, nullptr);
    g_object_unref(peer);
    if (items) {
      std::string cwd = std::move(items->front());
      items->erase(items->begin());
      self->handler(std::move(*items), std::move(cwd));
    }
    return G_SOURCE_CONTINUE;
  }

  // True when this start holds the lock; false when another instance holds it.
  Result<bool> take_lock_or_hand_over(const std::vector<std::string>& args) {
    auto dir = runtime_dir(identifier);
    if (!dir) return std::unexpected(dir.error());
    auto lock_path = *dir / (identifier + ".lock");
    socket_path = *dir / (identifier + ".sock");
    lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(errno_text("open lock"));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      lock.reset();
      if (errno != EWOULDBLOCK) return fail(errno_text("flock"));
      lock_held_elsewhere = true;
      auto handed = hand_over_by_socket(socket_path, args);
      if (!handed) return std::unexpected(handed.error());
      return false;
    }
    ::unlink(socket_path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = socket_address(socket_path);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
      return fail(errno_text("listen"));
    }
    listener = g_socket_new_from_fd(fd.release(), nullptr);
    if (listener == nullptr) return fail("cannot watch the instance socket");
    accept_source = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(accept_source, G_SOURCE_FUNC(+on_accept), this, nullptr);
    g_source_attach(accept_source, nullptr);
    return true;
  }

  // True when this start owns the bus name; false when it handed over to the owner.
  Result<bool> own_name_or_hand_over(const std::vector<std::string>& args) {
    GError* error = nullptr;
    std::string xml = printf_string(kInterfaceXml, identifier.c_str());
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
    if (node == nullptr) return fail(take_error(error));
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    registration =
        g_dbus_connection_register_object(bus, object_path_for(identifier).c_str(),
                                          node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (registration == 0) return fail(take_error(error));

    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", identifier.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return fail(take_error(error));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result == 1 || result == 4) {
      owns_name = true;
      return true;
    }

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& arg : args) g_variant_builder_add_value(&list, bytes_variant(arg));
    reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), object_path_for(identifier).c_str(),
        (identifier + ".SingleInstance").c_str(), "SecondStart",
        g_variant_new("(a"
                      "ay@ay)",
                      &list, bytes_variant(current_dir())),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, &error);
    if (reply == nullptr) return fail(take_error(error));
    g_variant_unref(reply);
    return false;
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, Handler handler) {
  auto state = std::make_unique<State>();
  state->identifier = identifier;
  state->handler = std::move(handler);
  state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // GLib's shared connection ends the process when its bus goes; the program outlives the bus.
  if (state->bus != nullptr) g_dbus_connection_set_exit_on_close(state->bus, FALSE);
  if (state->bus != nullptr) {
    auto owned = state->own_name_or_hand_over(args);
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return std::unique_ptr<SingleInstance>();
  }
  // Also with a bus: an instance that started without one holds only the lock.
  auto locked = state->take_lock_or_hand_over(args);
  // Without a usable lock the bus name alone still guards; but when another instance holds the
  // lock, this start must not run even if it could not reach that instance.
  if (!locked && state->owns_name && !state->lock_held_elsewhere) locked = true;
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return std::unique_ptr<SingleInstance>();
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;
void SingleInstance::release() {
  state_->release();
}

}  // namespace murra::shell::gtk
