// The start of the AppImage file: this program, then a SquashFS image of the installed tree.
// It mounts the image read-only on a private folder and runs AppRun from it with APPIMAGE (this
// file) and APPDIR (the mount) set, serving the mount until AppRun ends. Where FUSE is missing,
// (the library or /dev/fuse), or with --appimage-extract-and-run, it extracts the image to a
// temporary folder instead. It links nothing but the C library. --appimage-offset prints where the
// image starts.
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <squashfuse/ll.h>
#include <squashfuse/traverse.h>

#include "fuse_loader.h"

static const char kName[] = "murra-appimage";

// The image starts where this ELF file ends: after its section header table, which the linker
// writes last.
static long image_offset(const char* self) {
  int fd = open(self, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  Elf64_Ehdr header;
  ssize_t got = pread(fd, &header, sizeof header, 0);
  close(fd);
  if (got != (ssize_t)sizeof header || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    return -1;
  }
  return (long)(header.e_shoff + (Elf64_Off)header.e_shnum * header.e_shentsize);
}

static char* temporary_folder(const char* kind) {
  const char* base = getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  char* path = NULL;
  if (asprintf(&path, "%s/.%s-%s-XXXXXX", base, kName, kind) < 0) return NULL;
  if (!mkdtemp(path)) {
    free(path);
    return NULL;
  }
  return path;
}

static volatile pid_t app_pid = 0;

// A stop asked of the runtime is passed to AppRun, so that the runtime still unmounts after it.
static void pass_on(int signal_number) {
  if (app_pid > 0) kill(app_pid, signal_number);
}

// Runs AppRun from `appdir` and returns its exit status (128 + signal when killed).
static int run_app(const char* self, const char* appdir, int argc, char** argv) {
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    char* app_run = NULL;
    if (asprintf(&app_run, "%s/AppRun", appdir) < 0) _exit(127);
    setenv("APPIMAGE", self, 1);
    setenv("APPDIR", appdir, 1);
    setenv("ARGV0", argv[0], 1);
    argv[0] = app_run;
    (void)argc;
    execv(app_run, argv);
    fprintf(stderr, "%s: cannot run %s: %s\n", kName, app_run, strerror(errno));
    _exit(127);
  }
  app_pid = child;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = pass_on;
  sigemptyset(&action.sa_mask);
  for (int s = 0; s < 3; ++s) sigaction((int[]){SIGINT, SIGTERM, SIGHUP}[s], &action, NULL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  app_pid = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

static void* serve(void* session) {
  fuse_session_loop((struct fuse_session*)session);
  return NULL;
}

// Mounts and runs; -1 when the image could not be mounted, so that the caller extracts instead.
static int mount_and_run(const char* self, long offset, int argc, char** argv) {
  char why[512];
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    snprintf(why, sizeof why, "/dev/fuse: %s", strerror(errno));
  } else if (fuse_load(why, sizeof why) == 0) {
    why[0] = '\0';
  }
  if (why[0]) {
    fprintf(stderr, "%s: FUSE is unavailable (%s); extracting the image instead\n", kName, why);
    return -1;
  }
  char* mount = temporary_folder("mount");
  if (!mount) return -1;
  sqfs_ll* ll = sqfs_ll_open(self, (size_t)offset);
  if (!ll) {
    rmdir(mount);
    free(mount);
    return -1;
  }
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;

  char* fuse_argv[] = {(char*)kName, "-o", "ro,nodev,nosuid", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  sqfs_ll_chan channel;
  if (sqfs_ll_mount(&channel, mount, &args, &ops, sizeof ops, ll) != SQFS_OK) {
    sqfs_ll_destroy(ll);
    free(ll);
    rmdir(mount);
    free(mount);
    return -1;
  }
  // The mount answers only once it is served; AppRun's first look waits for that.
  pthread_t server;
  int status;
  if (pthread_create(&server, NULL, serve, channel.session) != 0) {
    status = 127;
  } else {
    status = run_app(self, mount, argc, argv);
    fuse_session_exit(channel.session);
    sqfs_ll_unmount(&channel, mount);
    pthread_join(server, NULL);
  }
  rmdir(mount);
  free(mount);
  return status;
}

static int extract_file(sqfs* fs, sqfs_inode* inode, const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  char buffer[65536];
  sqfs_off_t at = 0;
  const sqfs_off_t size = inode->xtra.reg.file_size;
  while (at < size) {
    sqfs_off_t length =
        size - at < (sqfs_off_t)sizeof buffer ? size - at : (sqfs_off_t)sizeof buffer;
    if (sqfs_read_range(fs, inode, at, &length, buffer) != SQFS_OK || length <= 0 ||
        write(fd, buffer, (size_t)length) != (ssize_t)length) {
      close(fd);
      return -1;
    }
    at += length;
  }
  return close(fd);
}

static int extract(const char* self, long offset, const char* into) {
  sqfs fs;
  if (sqfs_open_image(&fs, self, (size_t)offset) != SQFS_OK) return -1;
  sqfs_traverse trv;
  if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
    sqfs_destroy(&fs);
    return -1;
  }
  int result = 0;
  sqfs_err err = SQFS_OK;
  while (result == 0 && sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end) continue;
    sqfs_inode inode;
    char* path = NULL;
    if (sqfs_inode_get(&fs, &inode, trv.entry.inode) != SQFS_OK ||
        asprintf(&path, "%s/%s", into, trv.path) < 0) {
      result = -1;
      break;
    }
    const mode_t mode = inode.base.mode & 07777;
    if (S_ISDIR(inode.base.mode)) {
      result = mkdir(path, 0700);
    } else if (S_ISREG(inode.base.mode)) {
      result = extract_file(&fs, &inode, path);
    } else if (S_ISLNK(inode.base.mode)) {
      char target[PATH_MAX];
      size_t size = sizeof target;
      result = sqfs_readlink(&fs, &inode, target, &size) == SQFS_OK ? symlink(target, path) : -1;
    }
    if (result == 0 && !S_ISLNK(inode.base.mode) && !S_ISDIR(inode.base.mode)) {
      result = chmod(path, mode);
    }
    free(path);
  }
  if (err != SQFS_OK) result = -1;
  sqfs_traverse_close(&trv);
  sqfs_destroy(&fs);
  return result;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  return remove(path);
}

static int extract_and_run(const char* self, long offset, int argc, char** argv) {
  char* folder = temporary_folder("extracted");
  if (!folder) {
    fprintf(stderr, "%s: cannot make a temporary folder: %s\n", kName, strerror(errno));
    return 127;
  }
  int status;
  if (extract(self, offset, folder) != 0) {
    fprintf(stderr, "%s: cannot extract %s\n", kName, self);
    status = 127;
  } else {
    status = run_app(self, folder, argc, argv);
  }
  nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  free(folder);
  return status;
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) {
    fprintf(stderr, "%s: cannot find this file: %s\n", kName, strerror(errno));
    return 127;
  }
  const long offset = image_offset(self);
  if (offset <= 0) {
    fprintf(stderr, "%s: %s is not an ELF file followed by an image\n", kName, self);
    return 127;
  }
  if (argc > 1 && strcmp(argv[1], "--appimage-offset") == 0) {
    printf("%ld\n", offset);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--appimage-extract-and-run") == 0) {
    argv[1] = argv[0];
    return extract_and_run(self, offset, argc - 1, argv + 1);
  }
  int status = mount_and_run(self, offset, argc, argv);
  if (status < 0) status = extract_and_run(self, offset, argc, argv);
  return status;
}
