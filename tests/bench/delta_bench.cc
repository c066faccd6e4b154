// What a differential download costs against the full one. For each pack size it makes a game
// whose Glenvarrow.pck holds hundreds of random-content assets (about 3 MiB each, from 0.75 to
// 5.25 MiB), and its next version with 3 % of the assets replaced, 3 % inserted, 3 % deleted
// and 3 % edited in place; packs the next version with glenvarrow-release (the test key), which
// stores the pack file and writes the index; and serves the package and its index from a
// loopback server throttled to 20 MB/s. Then, in turn, it runs the updater's `download`
//   differential  with the old game installed (-executable), its files the seeds, and
//   full          without it: nothing to reuse, so the updater fetches the index, finds too
//                 little and takes the whole package in one GET, as a new player does,
// each run a whole process from an empty workspace, and prints the bytes the server sent
// against the bytes that truly changed (the pack's changed assets and table of contents, plus
// whatever of the zip lies outside the stored pack file: the deflated executables, headers and
// central directory) plus the index, and against the package; the median wall times; and each
// run's peak RSS (of the updater's process alone, as /usr/bin/time reports it).
//
//   glv-delta-bench <GlenvarrowUpdater> <glenvarrow-release> [--wine <loader> <updater.exe>]
//                   [--updater-exe <file>] [--mib 1024,2048] [--runs 2]
//
// --updater-exe names the file that both versions ship as GlenvarrowUpdater.exe (by default the
// first argument); it must be an updater build that trusts the test key.
// With --wine the Windows exe is run the same way under Wine (tests/bench/delta_bench.sh sets up
// the prefix), interleaved with the Linux build. Files go under GLV_TEST_TMP (or the system's
// temporary directory): about 4 times the largest pack while it runs, removed as it goes. The
// page cache holds the seeds, as it would after the game has run. Not a test: it prints figures,
// and fails only when a run fails or builds other bytes than the package.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <tuple>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/synthetic_pack.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using glv::testing::Reply;
using glv::testing::SyntheticPack;
using glv::testing::TestHttpServer;

constexpr int64_t kRate = 20'000'000;  // bytes a second
constexpr size_t kMeanAsset = 3 << 20;
constexpr double kPercent = 3;
constexpr double kMB = 1e6;
// How much of an asset's head or tail finds the old asset that an edit in place came from.
constexpr size_t kAssetEnd = 4096;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "glv-delta-bench: %s\n", why.c_str());
  std::exit(1);
}

struct Side {
  std::string name;
  std::vector<std::string> command;  // the program, then arguments before the command word
  bool wine = false;
  std::string Path(const std::string& p) const { return wine ? "Z:" + p : p; }
};

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  int64_t served = 0;
  size_t ranges = 0;
};

// Where the peak RSS of one run is written by /usr/bin/time, when there is one.
std::string g_rss_file;

// Runs `args` with standard error discarded; returns its wall time and peak RSS, and its
// standard output in `out`. A started process counts what its parent held when it forked it
// (vfork: the parent's peak) as its own, so the bench's server and buffers would show in every
// figure: /usr/bin/time, a small process, starts the program and reports its peak instead. Without
// it the process is forked from here, and every figure includes what Spawn({"/bin/true"}) shows.
Run Spawn(const std::vector<std::string>& args, std::string* out) {
  static const bool have_time = access("/usr/bin/time", X_OK) == 0;
  std::vector<std::string> command = args;
  if (have_time) {
    command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", g_rss_file});
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) Die("pipe");
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 2);
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(null_fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  out->clear();
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out->append(buf, n);
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Die("wait4");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && out->empty()) {
    Die("cannot start " + args[0]);
  }
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  int64_t kib = usage.ru_maxrss;  // KiB on Linux
  if (have_time) {
    // The last line: a program that was killed has a line about that first.
    std::ifstream report(g_rss_file);
    for (std::string line; std::getline(report, line);) kib = std::atoll(line.c_str());
  }
  run.peak_mib = static_cast<double>(kib) / 1024;
  return run;
}

void WriteRandom(const std::string& path, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), x.gcount()) != 0) return false;
  }
  return !x && !y;
}

// A pack file's assets as its table of contents lists them: (offset, size) each.
std::vector<std::pair<int64_t, int64_t>> Assets(std::ifstream& in) {
  auto u64 = [&in] {
    unsigned char b[8] = {};
    in.read(reinterpret_cast<char*>(b), 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    return static_cast<int64_t>(v);
  };
  in.seekg(0);
  const int64_t count = u64();
  std::vector<std::pair<int64_t, int64_t>> assets;
  int64_t at = 8 + 8 * count;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t size = u64();
    assets.emplace_back(at, size);
    at += size;
  }
  return assets;
}

std::string ReadAt(std::ifstream& in, int64_t offset, int64_t n) {
  std::string bytes(static_cast<size_t>(n), '\0');
  in.seekg(offset);
  in.read(bytes.data(), n);
  return bytes;
}

// The bytes of the pack `next_path` that truly changed from `old_path`, found from the files
// alone: its table of contents, every asset that no old asset equals, less what an asset edited
// in place kept (one of the same size and the same first or last 4 KiB as an old asset counts
// only its bytes that differ from that one). Holds digests, not assets, so that the updaters
// start from a small process.
int64_t TrulyChanged(const std::string& old_path, const std::string& next_path) {
  std::ifstream old_in(old_path, std::ios::binary), next_in(next_path, std::ios::binary);
  const auto old_assets = Assets(old_in), next_assets = Assets(next_in);
  using Key = std::tuple<int64_t, int, size_t>;  // size, which part (0 all, 1 head, 2 tail), hash
  auto keys = [](const std::string& bytes) {
    const std::string_view all(bytes);
    const size_t end = std::min(all.size(), kAssetEnd);
    const auto size = static_cast<int64_t>(all.size());
    std::hash<std::string_view> hash;
    return std::array<Key, 3>{Key{size, 0, hash(all)}, Key{size, 1, hash(all.substr(0, end))},
                              Key{size, 2, hash(all.substr(all.size() - end))}};
  };
  std::map<Key, size_t> old_keys;
  for (size_t i = 0; i < old_assets.size(); ++i) {
    for (const Key& k : keys(ReadAt(old_in, old_assets[i].first, old_assets[i].second))) {
      old_keys.emplace(k, i);
    }
  }
  int64_t changed = 8 + 8 * static_cast<int64_t>(next_assets.size());
  for (const auto& [offset, size] : next_assets) {
    const std::string bytes = ReadAt(next_in, offset, size);
    const std::array<Key, 3> k = keys(bytes);
    if (old_keys.count(k[0]) != 0) continue;
    auto it = old_keys.find(k[1]);
    if (it == old_keys.end()) it = old_keys.find(k[2]);
    if (it == old_keys.end()) {
      changed += size;
      continue;
    }
    const std::string was = ReadAt(old_in, old_assets[it->second].first, size);
    for (int64_t b = 0; b < size; ++b) changed += bytes[b] != was[b];
  }
  return changed;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

struct Figures {
  std::string side;
  int mib = 0;
  size_t assets = 0;
  int64_t package = 0, changed = 0, outside_pack = 0, index = 0;
  std::vector<double> diff_s, full_s, diff_rss, full_rss;
  int64_t fetched = 0;  // of the last differential run; each must fetch the same
  size_t ranges = 0;
  double idle_rss = 0;   // of `version`
  double floor_rss = 0;  // of /bin/true: what any process started from here shows at least
};

void Bench(const std::string& updater_release, const std::string& updater_exe,
           const std::vector<Side>& sides, int mib, int runs, std::vector<Figures>* table) {
  glv::testing::TempDir tmp;
  g_rss_file = tmp.Sub("rss");
  const std::string game = tmp.Sub("game"), src = tmp.Sub("src"), www = tmp.Sub("www");
  for (const std::string& d : {game, src, www}) fs::create_directories(d);

  std::fprintf(stderr, "%d MiB: writing the packs in %s ...\n", mib, tmp.path().c_str());
  const size_t count = (static_cast<size_t>(mib) << 20) / kMeanAsset;
  const SyntheticPack old_pack = SyntheticPack::Make(mib, count, kMeanAsset);
  const SyntheticPack new_pack = old_pack.Next(mib + 1, kPercent);
  if (!old_pack.WriteTo(game + "/Glenvarrow.pck").ok() ||
      !new_pack.WriteTo(src + "/Glenvarrow.pck").ok()) {
    Die("cannot write the packs");
  }
  // The executables, the same in both versions; deflated in the zip, so no seed holds them.
  // The publisher's tool packs only an updater build that trusts the signing key.
  for (const std::string& d : {game, src}) {
    WriteRandom(d + "/Glenvarrow.exe", 300000, 1);
    fs::copy_file(updater_exe, d + "/GlenvarrowUpdater.exe");
  }
  WriteRandom(tmp.Sub("macos.zip"), 1000, 3);

  TestHttpServer server;
  const std::string zip = www + "/package.zip";
  std::fprintf(stderr, "%d MiB: packing ...\n", mib);
  std::string out;
  Run packed = Spawn({updater_release, "pack", "--dir", src, "--zip", zip, "--key",
                      GLV_BENCH_KEY, "--out", tmp.Sub("release.json"), "--id", "bench",
                      "--version", "2", "--sequence", "2", "--windows-url",
                      server.URL("/package.zip"), "--package",
                      "macos=https://packages.invalid/macos.zip," + tmp.Sub("macos.zip")},
                     &out);
  if (!fs::exists(zip) || !fs::exists(zip + ".idx")) Die("pack failed: " + out);
  std::fprintf(stderr, "%d MiB: packed in %.1f s\n", mib, packed.seconds);
  const int64_t pack_changed = TrulyChanged(game + "/Glenvarrow.pck", src + "/Glenvarrow.pck");
  std::fprintf(stderr, "%d MiB: %.1f MB of the pack changed (%.1f MB by the generator's count)\n",
               mib, pack_changed / kMB, new_pack.changed_bytes() / kMB);
  fs::remove_all(src);

  Reply package;
  package.file = zip;
  package.bytes_per_second = kRate;
  server.Set("/package.zip", package);
  Reply index = package;
  index.file = zip + ".idx";
  server.Set("/package.zip.idx", index);

  for (const Side& side : sides) {
    Figures f;
    f.side = side.name;
    f.mib = mib;
    f.assets = count;
    f.package = static_cast<int64_t>(fs::file_size(zip));
    f.index = static_cast<int64_t>(fs::file_size(zip + ".idx"));
    f.outside_pack = f.package - new_pack.size();
    f.changed = pack_changed + f.outside_pack;
    std::vector<std::string> version = side.command;
    version.push_back("version");
    f.idle_rss = Spawn(version, &out).peak_mib;
    f.floor_rss = Spawn({"/bin/true"}, &out).peak_mib;
    table->push_back(f);
  }

  auto once = [&](const Side& side, bool differential, Figures* f) {
    const std::string work = tmp.Sub("work-" + side.name);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(tmp.Sub("release.json"), work + "/release.json");
    std::vector<std::string> args = side.command;
    args.insert(args.end(), {"download", "-work", side.Path(work)});
    if (differential) args.insert(args.end(), {"-executable", side.Path(game + "/Glenvarrow.exe")});
    sync();
    const int64_t served = server.BytesServed();
    const size_t requests = server.Ranges().size();
    Run run = Spawn(args, &out);
    if (out.find("\"ok\":true") == std::string::npos) {
      Die(side.name + (differential ? " differential" : " full") + " download failed: " + out);
    }
    if (!SameFiles(work + "/package.zip", zip)) Die(side.name + ": package.zip differs");
    run.served = server.BytesServed() - served;
    run.ranges = 0;
    const std::vector<std::string> ranges = server.Ranges();
    for (size_t r = requests; r < ranges.size(); ++r) run.ranges += !ranges[r].empty();
    if (differential) {
      f->diff_s.push_back(run.seconds);
      f->diff_rss.push_back(run.peak_mib);
      f->fetched = run.served;
      f->ranges = run.ranges;
    } else {
      f->full_s.push_back(run.seconds);
      f->full_rss.push_back(run.peak_mib);
    }
    std::fprintf(stderr, "  %s %s: %.2f s, %.1f MB served, %zu ranges, peak %.1f MiB\n",
                 side.name.c_str(), differential ? "differential" : "full", run.seconds,
                 run.served / kMB, run.ranges, run.peak_mib);
    fs::remove_all(work);
  };
  const size_t first = table->size() - sides.size();
  for (int r = 0; r < runs; ++r) {
    for (size_t s = 0; s < sides.size(); ++s) {
      once(sides[s], true, &(*table)[first + s]);
      once(sides[s], false, &(*table)[first + s]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    Die("usage: glv-delta-bench <GlenvarrowUpdater> <glenvarrow-release> "
        "[--wine <loader> <updater.exe>] [--updater-exe <file>] [--mib 1024,2048] [--runs 2]");
  }
  std::vector<Side> sides = {{"linux", {fs::absolute(argv[1]).string()}, false}};
  const std::string release_tool = fs::absolute(argv[2]).string();
  std::vector<int> sizes = {1024, 2048};
  int runs = 2;
  std::string updater_exe = sides[0].command[0];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--wine" && i + 2 < argc) {
      sides.push_back({"wine", {argv[i + 1], "Z:" + fs::absolute(argv[i + 2]).string()}, true});
      i += 2;
    } else if (a == "--mib" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    } else if (a == "--updater-exe" && i + 1 < argc) {
      updater_exe = fs::absolute(argv[++i]).string();
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      Die("unknown argument " + a);
    }
  }

  std::vector<Figures> table;
  for (int mib : sizes) Bench(release_tool, updater_exe, sides, mib, runs, &table);

  std::printf("\nserved at %.0f MB/s on 127.0.0.1; %d runs each, median times, highest peak RSS\n",
              kRate / kMB, runs);
  std::printf("%-5s %5s %6s %9s %9s %9s %9s %6s %6s %6s %6s %8s %6s %6s %8s %8s\n", "side",
              "MiB", "assets", "package", "changed", "index", "fetched", "/(c+i)", "/(p+i)", "/pkg",
              "ranges", "diff s", "full s", "/full", "diff RSS", "full RSS");
  for (const Figures& f : table) {
    const double wanted = static_cast<double>(f.changed + f.index);
    std::printf(
        "%-5s %5d %6zu %8.1fM %8.1fM %8.2fM %8.1fM %6.2f %6.2f %5.1f%% %6zu %8.2f %6.1f %6.2f "
        "%7.1fM %7.1fM\n",
        f.side.c_str(), f.mib, f.assets, f.package / kMB, f.changed / kMB, f.index / kMB,
        f.fetched / kMB, f.fetched / wanted,
        f.fetched / static_cast<double>(f.changed - f.outside_pack + f.index),
        100.0 * f.fetched / f.package, f.ranges,
        Median(f.diff_s), Median(f.full_s), Median(f.diff_s) / Median(f.full_s), Max(f.diff_rss),
        Max(f.full_rss));
  }
  if (!table.empty()) {
    std::printf("\nchanged (c): the pack's changed bytes (p), plus the zip outside the stored pack "
                "(%.2f MB: the\ndeflated executables, which no installed file holds as they are in "
                "the zip, headers and central directory)\n",
                table[0].outside_pack / kMB);
  }
  for (size_t s = 0; s < table.size() && s < sides.size(); ++s) {
    std::printf("%s: peak RSS of `version` alone %.1f MiB (of /bin/true, started the same way, %.1f MiB)\n",
                table[s].side.c_str(), table[s].idle_rss, table[s].floor_rss);
  }
  std::printf("goals: fetched <= 1.3 x (changed + index); time <= 0.3 x full; RSS <= 64 MiB at 2 GiB\n");
  return 0;
}
