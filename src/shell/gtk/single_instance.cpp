#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/session_bus.hpp"
#include "shell/report.hpp"

namespace murra::shell::gtk {
namespace {

constexpr const char* kInterfaceXml =
    "<node><interface name='%s.SingleInstance'>"
    "<method name='SecondStart'><arg type='aay' name='args' direction='in'/>"
    "<arg type='ay' name='cwd' direction='in'/>"
    "<arg type='ay' name='activation_token' direction='in'/></method>"
    "</interface></node>";
// One deadline for the whole hand-over: a first instance that is stopped or hung must not keep
// a second start waiting for ever, and one that is busy starting its web view on a loaded
// machine must still be reached.
constexpr auto kHandOverDeadline = std::chrono::seconds(20);
// Linux passes at most 6 MiB of arguments and environment to a program; anything up to this
// limit is handed over whole.
constexpr std::size_t kMaxMessage = std::size_t{16} << 20;
// A client of the instance socket gets this long to send its command line.
constexpr guint kClientDeadlineSeconds = 20;
constexpr std::size_t kMaxClients = 16;

class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::duration span)
      : end_(std::chrono::steady_clock::now() + span) {}
  // Milliseconds left, at least 0.
  int left_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  bool passed() const { return left_ms() == 0; }

 private:
  std::chrono::steady_clock::time_point end_;
};

std::string no_answer() {
  return "the running instance did not answer within " + std::to_string(kHandOverDeadline.count()) +
         " s";
}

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

// The launcher's token for this start: Wayland's, else the older startup-notification id. Empty
// for none.
std::string launch_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

std::optional<std::string> token_or_none(std::string token) {
  if (token.empty()) return std::nullopt;
  return token;
}

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Only a folder that no other user can enter may hold the lock and the socket: in anyone else's,
// that user could take every start's command line or keep the program from running.
bool is_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 0777) == 0700;
}

bool make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    (void)::chmod(dir.c_str(), 0700);  // a strict umask may have taken bits away
  }
  return is_private_dir(dir);
}

bool fits_socket(const std::filesystem::path& dir, const std::string& identifier) {
  return (dir / (identifier + ".sock")).native().size() < sizeof(sockaddr_un{}.sun_path);
}

// The folder for the lock and the socket, tried in this order: the runtime folder, our folder in
// /tmp, our folder in the user's cache. All starts of one user with one environment pick the same
// one; a folder of another user is passed over, never used and never fatal.
std::optional<std::filesystem::path> instance_dir(const std::string& identifier) {
  struct Candidate {
    std::filesystem::path dir;
    bool create;
  };
  std::vector<Candidate> candidates;
  // The runtime folder is the session's to make; one inherited from another user is passed over.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    candidates.push_back({runtime, false});
  candidates.push_back({"/tmp/" + identifier + "-" + std::to_string(::getuid()), true});
  if (auto cache = user_dir("XDG_CACHE_HOME", ".cache")) {
    std::error_code ignored;
    std::filesystem::create_directories(*cache / identifier, ignored);
    candidates.push_back({*cache / identifier / "instance", true});
  }
  for (const auto& candidate : candidates) {
    bool usable =
        candidate.create ? make_private_dir(candidate.dir) : is_private_dir(candidate.dir);
    if (usable && fits_socket(candidate.dir, identifier)) return candidate.dir;
  }
  return std::nullopt;
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

std::optional<uid_t> peer_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return cred.uid;
}

void put_item(std::string& out, std::string_view item) {
  auto size = static_cast<std::uint32_t>(item.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(item);
}

std::string encode(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& token) {
  std::string out;
  put_item(out, cwd);
  put_item(out, token);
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
  // The folder and the token come first.
  if (items.size() < 2) return std::nullopt;
  return items;
}

// Waits for `events` on a non-blocking socket until the deadline; false when it passed.
bool wait_for(int fd, short events, const Deadline& deadline) {
  while (true) {
    pollfd entry{fd, events, 0};
    int n = ::poll(&entry, 1, deadline.left_ms());
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

enum class HandOver { handed, foreign };

Result<HandOver> hand_over_once(int fd, const std::string& message, const Deadline& deadline) {
  // A socket that another user listens on gets nothing of ours.
  if (peer_user(fd) != ::getuid()) return HandOver::foreign;
  std::string_view left = message;
  while (!left.empty()) {
    ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return fail(no_answer());
      continue;
    }
    if (n <= 0) return fail(errno_text("write"));
    left.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  while (true) {
    if (!wait_for(fd, POLLIN, deadline)) return fail(no_answer());
    char ack = 0;
    ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n == 1) return HandOver::handed;
    return fail("the running instance did not take the command line");
  }
}

// The holder of the lock may still be setting up its socket, or busy for a moment: connecting is
// tried again until the deadline. Once connected, the command line is sent once only.
Result<HandOver> hand_over_by_socket(const std::filesystem::path& path,
                                     const std::vector<std::string>& args,
                                     const Deadline& deadline) {
  const std::string message = encode(args, current_dir(), launch_token());
  if (message.size() > kMaxMessage) {
    return fail("the command line is too long to hand over (" + std::to_string(message.size()) +
                " bytes)");
  }
  auto address = socket_address(path);
  while (true) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(errno_text("socket"));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return hand_over_once(fd.get(), message, deadline);
    }
    if (errno == EINPROGRESS) {
      int error = 0;
      socklen_t length = sizeof error;
      if (!wait_for(fd.get(), POLLOUT, deadline)) return fail(no_answer());
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) return hand_over_once(fd.get(), message, deadline);
      errno = error;
    }
    // A full backlog (a stopped instance) or a socket not yet listening: try again.
    if (errno != EAGAIN && errno != ECONNREFUSED && errno != ENOENT) {
      return fail(errno_text("connect"));
    }
    if (deadline.passed()) return fail(no_answer());
    ::poll(nullptr, 0, std::min(100, deadline.left_ms()));
  }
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
  // One second start being read; it has its own deadline.
  struct Client {
    State* owner = nullptr;
    UniqueFd fd;
    guint watch = 0;
    guint timeout = 0;
    std::string message;
  };

  std::string identifier;
  Handler handler;
  std::unique_ptr<SessionBusWatch> bus_watch;
  GDBusConnection* bus = nullptr;  // owned reference
  guint registration = 0;
  bool owns_name = false;
  bool lock_held_elsewhere = false;
  UniqueFd lock;
  std::filesystem::path socket_path;
  UniqueFd listener;
  guint accept_watch = 0;
  std::list<Client> clients;
  std::string unguarded_reason;

  ~State() { release(); }

  void release() {
    bus_watch.reset();
    while (!clients.empty()) drop(clients.front());
    if (accept_watch != 0) g_source_remove(accept_watch);
    accept_watch = 0;
    if (listener) {
      listener.reset();
      ::unlink(socket_path.c_str());
    }
    lock.reset();
    if (bus != nullptr && owns_name) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    drop_bus();
  }

  // A closed connection is let go of, so that a new bus gets a new one; the lock guards meanwhile.
  void drop_bus() {
    if (bus == nullptr) return;
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    registration = 0;
    owns_name = false;
    g_object_unref(std::exchange(bus, nullptr));
  }

  // Another instance cannot own the name while this one holds the lock; should one, the lock
  // alone guards, as it does without a bus.
  void own_name_again(GDBusConnection* connection) {
    bus = G_DBUS_CONNECTION(g_object_ref(connection));
    auto owned = own_name();
    if (!owned) report("Couldn't take the instance name on the new session bus: ", owned.error());
    if (!owned || !*owned) drop_bus();
  }

  void drop(Client& client) {
    if (client.watch != 0) g_source_remove(client.watch);
    if (client.timeout != 0) g_source_remove(client.timeout);
    clients.remove_if([&](const Client& other) { return &other == &client; });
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
    GVariant* token = g_variant_get_child_value(parameters, 2);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* arg = g_variant_get_child_value(list, i);
      args.push_back(variant_bytes(arg));
      g_variant_unref(arg);
    }
    std::string dir = variant_bytes(cwd);
    std::string launch = variant_bytes(token);
    g_variant_unref(list);
    g_variant_unref(cwd);
    g_variant_unref(token);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->handler(std::move(args), std::move(dir), token_or_none(std::move(launch)));
  }

  // Second starts are read as their bytes arrive, so a slow or stalled one never holds up the
  // main loop; each gets a deadline.
  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!peer) return G_SOURCE_CONTINUE;
    if (peer_user(peer.get()) != ::getuid() || self->clients.size() >= kMaxClients) {
      return G_SOURCE_CONTINUE;
    }
    Client& client = self->clients.emplace_back();
    client.owner = self;
    client.fd = std::move(peer);
    client.watch =
        g_unix_fd_add(client.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      on_client_ready, &client);
    client.timeout = g_timeout_add_seconds(kClientDeadlineSeconds, on_client_deadline, &client);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_client_deadline(gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->timeout = 0;
    client->owner->drop(*client);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_client_ready(gint fd, GIOCondition, gpointer data) {
    auto* client = static_cast<Client*>(data);
    State* self = client->owner;
    char buffer[65536];
    while (true) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n > 0 && client->message.size() + static_cast<size_t>(n) <= kMaxMessage) {
        client->message.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) break;
      // An error, or more than any command line: nothing to hand on.
      client->watch = 0;
      self->drop(*client);
      return G_SOURCE_REMOVE;
    }
    auto items = decode(client->message);
    if (items) (void)::send(fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    client->watch = 0;
    self->drop(*client);
    if (items) {
      std::string cwd = std::move((*items)[0]);
      std::string token = std::move((*items)[1]);
      items->erase(items->begin(), items->begin() + 2);
      self->handler(std::move(*items), std::move(cwd), token_or_none(std::move(token)));
    }
    return G_SOURCE_REMOVE;
  }

  enum class Lock { held, elsewhere, unguarded };

  // Whether this start holds the lock, handed over to the holder, or found no folder it can trust.
  Result<Lock> take_lock_or_hand_over(const std::vector<std::string>& args,
                                      const Deadline& deadline) {
    auto dir = instance_dir(identifier);
    if (!dir) {
      unguarded_reason = "no private folder of this user for the instance socket";
      return Lock::unguarded;
    }
    auto lock_path = *dir / (identifier + ".lock");
    socket_path = *dir / (identifier + ".sock");
    lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(errno_text("open lock"));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      lock.reset();
      if (errno != EWOULDBLOCK) return fail(errno_text("flock"));
      lock_held_elsewhere = true;
      auto handed = hand_over_by_socket(socket_path, args, deadline);
      if (!handed) return std::unexpected(handed.error());
      if (*handed == HandOver::foreign) {
        unguarded_reason = "the instance socket in " + dir->string() + " is another user's";
        return Lock::unguarded;
      }
      return Lock::elsewhere;
    }
    ::unlink(socket_path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = socket_address(socket_path);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 8) != 0) {
      return fail(errno_text("listen"));
    }
    listener = std::move(fd);
    accept_watch = g_unix_fd_add(listener.get(), G_IO_IN, on_accept, this);
    return Lock::held;
  }

  // True when this start owns the bus name; false when another does.
  Result<bool> own_name() {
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
    owns_name = result == 1 || result == 4;
    return owns_name;
  }

  // True when this start owns the bus name; false when it handed over to the owner.
  Result<bool> own_name_or_hand_over(const std::vector<std::string>& args,
                                     const Deadline& deadline) {
    auto owned = own_name();
    if (!owned || *owned) return owned;

    GError* error = nullptr;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& arg : args) g_variant_builder_add_value(&list, bytes_variant(arg));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), object_path_for(identifier).c_str(),
        (identifier + ".SingleInstance").c_str(), "SecondStart",
        g_variant_new("(a"
                      "ay@ay@ay)",
                      &list, bytes_variant(current_dir()), bytes_variant(launch_token())),
        nullptr, G_DBUS_CALL_FLAGS_NONE, std::max(1, deadline.left_ms()), nullptr, &error);
    if (reply == nullptr) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        g_error_free(error);
        return fail(no_answer());
      }
      return fail(take_error(error));
    }
    g_variant_unref(reply);
    return false;
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, Handler handler) {
  auto state = std::make_unique<State>();
  state->identifier = identifier;
  state->handler = std::move(handler);
  state->bus_watch = std::make_unique<SessionBusWatch>(SessionBusWatch::Handlers{
      [self = state.get()](const char*) { self->drop_bus(); },
      [self = state.get()](GDBusConnection* bus) { self->own_name_again(bus); }});
  if (GDBusConnection* bus = state->bus_watch->connection()) {
    state->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  }
  const Deadline deadline(kHandOverDeadline);
  if (state->bus != nullptr) {
    auto owned = state->own_name_or_hand_over(args, deadline);
    if (!owned) return std::unexpected(owned.error());
    if (!*owned) return std::unique_ptr<SingleInstance>();
  }
  // Also with a bus: an instance that started without one holds only the lock.
  auto locked = state->take_lock_or_hand_over(args, deadline);
  if (!locked) {
    // Without a usable lock the bus name alone still guards; but when another instance holds the
    // lock, this start must not run even if it could not reach that instance.
    if (!state->owns_name || state->lock_held_elsewhere) return std::unexpected(locked.error());
  } else if (*locked == State::Lock::elsewhere) {
    return std::unique_ptr<SingleInstance>();
  } else if (*locked == State::Lock::unguarded && !state->owns_name) {
    // Better two instances than none: no other user's folder keeps the program from running.
    report("Running without the single-instance guard: ", state->unguarded_reason);
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;
void SingleInstance::release() {
  state_->release();
}

}  // namespace murra::shell::gtk
