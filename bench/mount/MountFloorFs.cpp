// The floor for `qvf mount` on this kernel: a FUSE file system that does
// nothing but serve one file from memory, through the same libfuse3 API and
// the same settings as mount/FuseMount_posix.cpp (large requests, the
// kernel's page cache, one thread). Reading a file out of it costs only what
// FUSE itself costs; run_mount_bench.sh sets it beside `qvf mount`.
//   mount_floor_fs FILE FOLDER
// Loads FILE into memory, serves it as FOLDER/<its name> in the foreground
// until the folder is unmounted.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr unsigned kMaxIo = 1u << 20;
std::vector<char> g_data;
std::string g_name;

bool IsFile(const char* path) { return path[0] == '/' && g_name == path + 1; }

void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  conn->max_write = kMaxIo;
  conn->max_read = kMaxIo;
  conn->max_readahead = kMaxIo;
  cfg->kernel_cache = 1;
  cfg->attr_timeout = 1;
  cfg->entry_timeout = 1;
  cfg->negative_timeout = 0;
  return nullptr;
}

int Getattr(const char* path, struct stat* st, struct fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!IsFile(path)) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = off_t(g_data.size());
  st->st_blksize = kMaxIo;
  return 0;
}

int Readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  fill(buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
  fill(buf, g_name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
  return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
  if (!IsFile(path)) return -ENOENT;
  fi->keep_cache = 1;
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t off, struct fuse_file_info*) {
  if (uint64_t(off) >= g_data.size()) return 0;
  size_t n = std::min<size_t>(size, g_data.size() - size_t(off));
  std::memcpy(buf, g_data.data() + off, n);
  return int(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mount_floor_fs FILE FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  g_data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return 1;
  g_name = argv[1];
  if (g_name.rfind('/') != std::string::npos) g_name = g_name.substr(g_name.rfind('/') + 1);

  struct fuse_operations ops;
  std::memset(&ops, 0, sizeof ops);
  ops.init = Init;
  ops.getattr = Getattr;
  ops.readdir = Readdir;
  ops.open = Open;
  ops.read = Read;
  std::string opts = "fsname=floor,subtype=floor,max_read=" + std::to_string(kMaxIo);
  const char* args0[] = {"mount_floor_fs", "-o", opts.c_str()};
  struct fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(args0));
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (!f || fuse_mount(f, argv[2]) != 0) return 1;
  int rc = fuse_loop(f);
  fuse_unmount(f);
  fuse_destroy(f);
  return rc < 0 ? 1 : 0;
}
