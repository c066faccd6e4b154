// The differential download. Its order: the index (fetched like the package and checked against
// its signed size and digest), the part file's chunks that still hash right, the seeds chunked
// and looked up, then the part file written on chunk by chunk from seeds and ranges. Writing in
// the package's order keeps the part file a prefix of the package at every instant, so a run
// killed anywhere leaves a file whose good chunks the next run finds by hashing alone.
#include "cache/differential.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/workspace.h"
#include "delta/assemble.h"
#include "delta/chunk_index.h"
#include "delta/fastcdc.h"
#include "delta/seeds.h"
#include "http/http.h"
#include "platform/atomic_write.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "records/download_progress.h"
#include "records/transaction.h"
#include "release/digest.h"
#include "release/fetch.h"
#include "release/hex.h"
#include "release/url_policy.h"

namespace glv::cache {
namespace {

constexpr std::chrono::nanoseconds kExchangeTimeLimit = std::chrono::minutes(30);
constexpr uint32_t kPartFilePermission = 0666;
// Above this share of the package still to fetch, ranges would cost more than one plain GET.
constexpr int64_t kMostToFetchPercent = 70;
// The longest range asked for at once: each is one exchange under the client's limit, and the
// progress record is brought up to date after each.
constexpr int64_t kMaxRunBytes = 32 * 1024 * 1024;
// The progress record is also written after this much copied from seeds.
constexpr int64_t kProgressEveryBytes = 64 * 1024 * 1024;

// Collects a body up to a limit (the index).
class StringSink final : public http::ResponseSink {
 public:
  Status Start(int status) override {
    status_ = status;
    return OkStatus();
  }
  Status Write(const char* data, size_t n) override {
    body_.append(data, n);
    return OkStatus();
  }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::string body_;
};

class RangeSink final : public http::ResponseSink {
 public:
  explicit RangeSink(delta::RangeReceiver& receiver) : receiver_(receiver) {}
  Status Start(int) override { return OkStatus(); }
  Status Write(const char* data, size_t n) override { return receiver_.Add(data, n); }

 private:
  delta::RangeReceiver& receiver_;
};

// The index that the release names, fetched and checked, or nothing: an index that cannot be
// had or does not describe the signed package only means the package is fetched whole.
std::optional<delta::ChunkIndex> FetchIndex(http::HttpClient& client, const records::Package& pkg) {
  const records::PackageIndex& ref = *pkg.Index;
  if (!release::SafeURL(ref.URL) || ref.Size < 1 || ref.Size > delta::kMaxIndexBytes) {
    return std::nullopt;
  }
  StringSink sink;
  if (!client.Get(ref.URL, sink, ref.Size + 1).ok() || sink.status() != 200) return std::nullopt;
  if (static_cast<int64_t>(sink.body().size()) != ref.Size) return std::nullopt;
  if (delta::HexOf(delta::Sha256Of(sink.body().data(), sink.body().size())) != ref.SHA256) {
    return std::nullopt;
  }
  Result<delta::ChunkIndex> index = delta::ParseIndex(sink.body(), pkg.Size, pkg.SHA256);
  if (!index.ok()) return std::nullopt;
  return std::move(index).value();
}

Status SaveProgress(platform::FileSystem& fs, const std::string& path,
                    const records::DownloadProgress& p) {
  return platform::atomicWrite(fs, path, records::EncodeDownloadProgress(p));
}

// Reads exactly `n` bytes at `offset`; false when the file has fewer there.
Result<bool> ReadExactly(platform::ReadFile& file, int64_t offset, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    GLV_ASSIGN_OR_RETURN(const size_t k, file.ReadAt(offset + static_cast<int64_t>(got),
                                                     reinterpret_cast<char*>(out) + got, n - got));
    if (k == 0) return false;
    got += k;
  }
  return true;
}

}  // namespace

Result<Differential> DifferentialDownload(const options& opts, platform::Env& env,
                                          const records::Package& pkg) {
  platform::FileSystem& fs = *env.fs;
  GLV_TRY(delta::Sha256Ready());
  std::unique_ptr<http::HttpClient> client = release::Client(*env.http, kExchangeTimeLimit);
  std::optional<delta::ChunkIndex> found_index = FetchIndex(*client, pkg);
  if (!found_index) return Differential::kFallBack;
  const delta::ChunkIndex& index = *found_index;
  const size_t count = index.chunks.size();

  const std::string part_path = platform::JoinPath(opts.work, kPackagePartFile);
  const std::string progress_path = platform::JoinPath(opts.work, kProgressFile);
  GLV_ASSIGN_OR_RETURN(std::unique_ptr<release::BackgroundDigest> whole,
                       release::StartBackgroundDigest());

  // The part file's chunks that still hash right, in order, whoever wrote them: an earlier
  // differential run, or a full download of this same package cut short.
  size_t kept = 0;
  if (Result<std::unique_ptr<platform::ReadFile>> part = fs.OpenRead(part_path); part.ok()) {
    GLV_ASSIGN_OR_RETURN(kept, delta::VerifiedPrefix(**part, index, count, *whole));
  }
  records::DownloadProgress progress;
  progress.reused = kept == count ? index.size : index.chunks[kept].offset;

  // The seeds, each chunked once. One that cannot be opened or read costs only its chunks.
  std::vector<std::string> seeds;
  if (Result<std::string> game = records::ResolveExecutable(fs, opts.executable);
      !opts.executable.empty() && game.ok()) {
    const std::string dir = platform::DirName(*game);
    for (std::string_view name : records::kGameFiles) {
      seeds.push_back(platform::JoinPath(dir, name));
    }
  }
  seeds.push_back(platform::JoinPath(opts.work, kPackageFile));
  delta::ChunkFinder finder(index);
  finder.SkipBefore(kept);
  std::vector<std::unique_ptr<platform::ReadFile>> open_seeds;
  for (size_t s = 0; s < seeds.size(); ++s) {
    Result<std::unique_ptr<platform::ReadFile>> file = fs.OpenRead(seeds[s]);
    if (!file.ok()) {
      open_seeds.emplace_back();
      continue;
    }
    finder.Scan(**file, static_cast<int>(s)).Ignore();
    open_seeds.push_back(std::move(file).value());
  }
  progress.fetch = finder.MissingBytes();
  if (progress.fetch * 100 > index.size * kMostToFetchPercent) return Differential::kFallBack;

  // Only now is the part file changed: cut after its good chunks, or made anew.
  std::unique_ptr<platform::WriteFile> out;
  if (kept > 0) {
    GLV_ASSIGN_OR_RETURN(out, fs.OpenWriteFrom(part_path, progress.reused));
  } else {
    GLV_ASSIGN_OR_RETURN(
        out, fs.OpenWrite(part_path, platform::CreateMode::kReplace, kPartFilePermission));
  }
  delta::PartWriter writer(index, kept, std::move(out), std::move(whole));
  GLV_TRY(SaveProgress(fs, progress_path, progress));

  std::vector<uint8_t> buffer(delta::kMaxChunk);
  // A seed chunk that no longer matches (the file changed since it was scanned) is fetched.
  std::vector<bool> unusable(count, false);
  std::vector<uint8_t> served_wrong(count, 0);
  int64_t copied_since_save = 0;
  auto usable = [&](size_t i) { return finder.found(i) && !unusable[i]; };
  auto stop = [&](const Error& e) -> Result<Differential> {
    writer.Close().Ignore();
    SaveProgress(fs, progress_path, progress).Ignore();
    return e;
  };

  while (!writer.done()) {
    const size_t i = writer.next();
    const delta::Chunk& c = index.chunks[i];
    if (usable(i)) {
      const delta::SeedSpan& span = *finder.found(i);
      Result<bool> read = ReadExactly(*open_seeds[span.seed], span.offset, buffer.data(), c.length);
      Result<bool> written = read.ok() && *read ? writer.Append(buffer.data(), c.length) : false;
      if (!written.ok()) return stop(written.error());
      if (!*written) {
        unusable[i] = true;
        progress.fetch += c.length;
        continue;
      }
      progress.reused += c.length;
      copied_since_save += c.length;
      if (copied_since_save >= kProgressEveryBytes) {
        copied_since_save = 0;
        if (Status s = SaveProgress(fs, progress_path, progress); !s.ok()) return stop(s.error());
      }
      continue;
    }
    // A run of chunks that no seed holds, fetched as one range.
    size_t end = i + 1;
    int64_t run = c.length;
    while (end < count && !usable(end) && run + index.chunks[end].length <= kMaxRunBytes) {
      run += index.chunks[end++].length;
    }
    delta::RangeReceiver receiver(index, writer);
    RangeSink sink(receiver);
    const int64_t before = writer.written();
    Result<bool> served =
        client->GetRange(pkg.URL, http::ByteRange{c.offset, run, index.size}, sink);
    progress.fetched += writer.written() - before;
    if (!served.ok() && !receiver.bad()) return stop(served.error());
    if (served.ok() && !*served) {
      writer.Close().Ignore();
      return Differential::kFallBack;
    }
    if (writer.next() < end) {
      // A chunk served wrong or cut short is asked for once more, then the whole package is.
      if (++served_wrong[writer.next()] > 1) {
        writer.Close().Ignore();
        return Differential::kFallBack;
      }
    }
    if (Status s = SaveProgress(fs, progress_path, progress); !s.ok()) return stop(s.error());
  }

  GLV_TRY(writer.Close());
  // Every chunk matched the index, whose header matched the signed size and digest, so this
  // fails only for an index that lies about its chunks: the package is then fetched whole.
  if (writer.Finish() != pkg.SHA256) return Differential::kFallBack;
  // The record stays with the run's final figures, for whoever started it to read.
  GLV_TRY(SaveProgress(fs, progress_path, progress));
  // Windows replaces no file that is open, an earlier package among the seeds included.
  open_seeds.clear();
  GLV_TRY(fs.Rename(part_path, platform::JoinPath(opts.work, kPackageFile)));
  return Differential::kDone;
}

}  // namespace glv::cache
