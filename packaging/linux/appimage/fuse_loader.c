// FUSE 3 is opened when the runtime is about to mount, not linked: a desktop without the library
// still starts the AppImage, which then extracts its image instead. The functions below stand in
// for the library's own, which the squashfs reader calls, and pass each call on to it.
#define _GNU_SOURCE
#include "fuse_loader.h"

#include <dlfcn.h>
#include <stdio.h>

#include <squashfuse/ll.h>

// The library's functions at the interface version that the reader was built against.
#define FUSE_FUNCTIONS(X, V)                                                                       \
  X(struct fuse_session*, fuse_session_new,                                                        \
    (struct fuse_args * args, const struct fuse_lowlevel_ops* op, size_t op_size, void* data),     \
    (args, op, op_size, data))                                                                     \
  X(int, fuse_session_mount, (struct fuse_session * se, const char* mountpoint), (se, mountpoint)) \
  X(int, fuse_session_loop, (struct fuse_session * se), (se))                                      \
  V(fuse_session_exit, (struct fuse_session * se), (se))                                           \
  V(fuse_session_unmount, (struct fuse_session * se), (se))                                        \
  V(fuse_session_destroy, (struct fuse_session * se), (se))                                        \
  X(void*, fuse_req_userdata, (fuse_req_t req), (req))                                             \
  X(size_t, fuse_add_direntry,                                                                     \
    (fuse_req_t req, char* buf, size_t bufsize, const char* name, const struct stat* stbuf,        \
     off_t off),                                                                                   \
    (req, buf, bufsize, name, stbuf, off))                                                         \
  X(int, fuse_reply_attr, (fuse_req_t req, const struct stat* attr, double attr_timeout),          \
    (req, attr, attr_timeout))                                                                     \
  X(int, fuse_reply_buf, (fuse_req_t req, const char* buf, size_t size), (req, buf, size))         \
  X(int, fuse_reply_entry, (fuse_req_t req, const struct fuse_entry_param* e), (req, e))           \
  X(int, fuse_reply_err, (fuse_req_t req, int err), (req, err))                                    \
  V(fuse_reply_none, (fuse_req_t req), (req))                                                      \
  X(int, fuse_reply_open, (fuse_req_t req, const struct fuse_file_info* fi), (req, fi))            \
  X(int, fuse_reply_readlink, (fuse_req_t req, const char* link), (req, link))                     \
  X(int, fuse_reply_statfs, (fuse_req_t req, const struct statvfs* stbuf), (req, stbuf))           \
  X(int, fuse_reply_xattr, (fuse_req_t req, size_t count), (req, count))                           \
  V(fuse_cmdline_help, (void), ())

// Each entry of the list becomes a file-local pointer: fuse_session_loop gives int
// (*loaded_fuse_session_loop)(struct fuse_session*). Being static, the pointers start out null, so
// no forwarder below may be called until fuse_load has returned 0.
#define POINTER(type, name, parameters, arguments) static type(*loaded_##name) parameters;
#define VOID_POINTER(name, parameters, arguments) static void(*loaded_##name) parameters;
FUSE_FUNCTIONS(POINTER, VOID_POINTER)

#define FORWARD(type, name, parameters, arguments) \
  type name parameters {                           \
    return loaded_##name arguments;                \
  }
#define VOID_FORWARD(name, parameters, arguments) \
  void name parameters {                          \
    loaded_##name arguments;                      \
  }
FUSE_FUNCTIONS(FORWARD, VOID_FORWARD)

int fuse_load(char* why, size_t size) {
  // RTLD_NOW resolves what the library itself needs here, so a broken installation fails while the
  // caller can still extract the image, not in the middle of serving a mount. RTLD_LOCAL keeps its
  // symbols out of the global lookup, where they would share names with the forwarders above. On
  // success the handle is deliberately left open, since the pointers lead into the library for the
  // rest of the run.
  void* library = dlopen("libfuse3.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // The caller takes a non-empty WHY as the sign of failure, so each path that returns -1 has to
    // write one; snprintf cuts it to SIZE.
    snprintf(why, size, "%s", dlerror());
    return -1;
  }
// Asking for the version by name matters: plain dlsym would take the library's default version,
// whose parameters may differ from those declared here. The store goes through void** because ISO
// C defines no conversion from an object pointer to a function pointer. A miss closes the library
// and leaves fuse_load, so pointers filled before it must not be called after a -1.
#define FIND(name)                                                     \
  *(void**)&loaded_##name = dlvsym(library, #name, "FUSE_3.0");        \
  if (!loaded_##name) {                                                \
    snprintf(why, size, "libfuse3.so.3 has no %s of FUSE_3.0", #name); \
    dlclose(library);                                                  \
    return -1;                                                         \
  }
#define FIND_FUNCTION(type, name, parameters, arguments) FIND(name)
#define FIND_VOID_FUNCTION(name, parameters, arguments) FIND(name)
  // One lookup for each entry, in list order, stopping at the first that is missing. A function
  // added to the list thus gets its pointer, its forwarder and this check together.
  FUSE_FUNCTIONS(FIND_FUNCTION, FIND_VOID_FUNCTION)
  return 0;
}
