// Measures what the machine itself costs for the work that no comparing can
// avoid in the benchmark's shapes, so that their times can be read against
// it:
//   lines TABLE    touching every byte of every line of TABLE through a
//                  memory map, in file order and in a shuffled order (the
//                  lines of the next 16 fetched ahead, as the engine does):
//                  what a new table in another order costs over one in order;
//   lookups N M    M lookups of 4-byte entries at random in an array of N
//                  entries on huge pages, on one thread and on two;
//   write FILE N   writing N bytes into a new FILE in 256 KiB writes (the
//                  patch writer's size), which is removed afterwards;
//   memory MIB     touching MIB MiB of new memory on huge pages (as an index
//                  takes its array), the first time in the process and again
//                  at once after giving it back: on a virtual machine whose
//                  host takes back the memory a guest frees, the first touch
//                  also waits for the host.
// Each prints its best time of RUNS runs (environment, default 3).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

double Seconds(const std::function<void()>& work) {
  const char* runs_text = std::getenv("RUNS");
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 3;
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "floors: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Kept from the optimizer: what each pass reads adds up here.
volatile uint64_t sink = 0;

int Lines(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) Fail(path);
  const auto size = static_cast<size_t>(status.st_size);
  void* const map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) Fail(path);
  const char* const bytes = static_cast<const char*>(map);
  std::vector<uint64_t> starts{0};
  for (const char* p = bytes;
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(bytes + size - p))));
       ++p) {
    starts.push_back(static_cast<uint64_t>(p + 1 - bytes));
  }
  std::vector<uint32_t> in_order(starts.size() - 1);
  for (uint32_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  std::vector<uint32_t> shuffled = in_order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(1));

  auto touch = [&](const std::vector<uint32_t>& order) {
    constexpr size_t kAhead = 16;
    uint64_t sum = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + kAhead < order.size()) {
        const uint32_t ahead = order[k + kAhead];
        for (uint64_t at = starts[ahead]; at < starts[ahead + 1]; at += 64) {
          __builtin_prefetch(bytes + at);
        }
      }
      const uint32_t line = order[k];
      for (uint64_t at = starts[line]; at + 8 <= starts[line + 1]; at += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        sum += word;
      }
    }
    sink = sink + sum;
  };
  ::madvise(map, size, MADV_SEQUENTIAL);
  const double ordered = Seconds([&] { touch(in_order); });
  ::madvise(map, size, MADV_RANDOM);
  const double random = Seconds([&] { touch(shuffled); });
  std::printf("lines of %s (%zu): in order %.3f s, shuffled %.3f s, shuffled/in order %.2f\n", path,
              in_order.size(), ordered, random, random / ordered);
  return 0;
}

int Lookups(uint64_t entries, uint64_t lookups) {
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t bytes = (entries * 4 + kHugePage - 1) / kHugePage * kHugePage;
  void* const memory = std::aligned_alloc(kHugePage, bytes);
  if (memory == nullptr) Fail("aligned_alloc");
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  auto* const array = static_cast<uint32_t*>(memory);
  for (uint64_t i = 0; i < entries; ++i) array[i] = static_cast<uint32_t>(i * 7);
  std::vector<uint32_t> ids(lookups);
  std::mt19937_64 random(1);
  for (uint32_t& id : ids) id = static_cast<uint32_t>(random() % entries);

  auto look_up = [&](size_t from, size_t to) {
    constexpr size_t kAhead = 16;
    uint64_t sum = 0;
    for (size_t i = from; i < to; ++i) {
      if (i + kAhead < to) __builtin_prefetch(&array[ids[i + kAhead]]);
      sum += array[ids[i]];
    }
    sink = sink + sum;
  };
  const double one = Seconds([&] { look_up(0, ids.size()); });
  const double two = Seconds([&] {
    std::thread other(look_up, ids.size() / 2, ids.size());
    look_up(0, ids.size() / 2);
    other.join();
  });
  std::printf(
      "lookups: %llu at random in %llu entries: one thread %.3f s (%.1f ns each), "
      "two threads %.3f s\n",
      static_cast<unsigned long long>(lookups), static_cast<unsigned long long>(entries), one,
      one * 1e9 / static_cast<double>(lookups), two);
  std::free(memory);
  return 0;
}

double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int Write(const char* path, uint64_t bytes) {
  std::vector<char> block(size_t{256} << 10, 'x');
  double processor = 1e300;
  const double wall = Seconds([&] {
    ::unlink(path);
    const double before = ProcessorSeconds();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) Fail(path);
    for (uint64_t written = 0; written < bytes;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - written));
      const ssize_t done = ::write(fd, block.data(), size);
      if (done <= 0) Fail(path);
      written += static_cast<uint64_t>(done);
    }
    ::close(fd);
    processor = std::min(processor, ProcessorSeconds() - before);
  });
  ::unlink(path);
  std::printf("write: %llu bytes into a new file: %.3f s (processor %.3f s)\n",
              static_cast<unsigned long long>(bytes), wall, processor);
  return 0;
}

// Maps `bytes` of memory for huge pages, writes a byte of each 4 KiB page and
// unmaps it; returns the seconds it took.
double TouchNewMemory(size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  void* const memory =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) Fail("mmap");
  ::madvise(memory, bytes, MADV_HUGEPAGE);
  auto* const bytes_of = static_cast<volatile char*>(memory);
  for (size_t at = 0; at < bytes; at += 4096) bytes_of[at] = 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::munmap(memory, bytes);
  return seconds;
}

int Memory(uint64_t mebibytes) {
  const auto bytes = static_cast<size_t>(mebibytes << 20);
  const double first = TouchNewMemory(bytes);
  const double again = TouchNewMemory(bytes);
  std::printf("memory: %llu MiB new on huge pages: first touch %.3f s, again at once %.3f s\n",
              static_cast<unsigned long long>(mebibytes), first, again);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "lines" && argc == 3) return Lines(argv[2]);
  if (what == "lookups" && argc == 4) {
    return Lookups(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
  }
  if (what == "write" && argc == 4) return Write(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (what == "memory" && argc == 3) return Memory(std::strtoull(argv[2], nullptr, 10));
  std::fprintf(stderr,
               "Usage: floors lines TABLE | floors lookups ENTRIES LOOKUPS | "
               "floors write FILE BYTES | floors memory MIB\n");
  return 2;
}
