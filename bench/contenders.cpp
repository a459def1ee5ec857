// The host's data and three of the four ways to write it: the Writer, raw
// fwrite of the value bytes (the limit), and gathering copies before writing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "kts_io/Writer.h"
#include "qsMatrix.h"

namespace kts_bench {

HostData::HostData(const Shape& s)
    : shape(s),
      subcase("Load case"),
      datatype("Displacement"),
      secondDatatype("Stress"),
      values(s.valueCount()) {
  const bool serial = s.names == Names::serial;
  for (int r = 0; r < s.requests; ++r) {
    if (serial) {
      char name[16];
      std::snprintf(name, sizeof name, "R%07d", r);
      requests.emplace_back(name);
    } else {
      requests.emplace_back("Node " + std::to_string(r + 1));
    }
  }
  for (int k = 0; k < s.components; ++k) {
    components.emplace_back("C" + std::to_string(serial ? k : k + 1));
  }
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.25 * double(i % 4096) - 1.0;
}

const double* HostData::series(int request, int component) const {
  const std::size_t index = std::size_t(request) * std::size_t(shape.components) + component;
  return values.data() + index * std::size_t(shape.values);
}

double* HostData::series(int request, int component) {
  const std::size_t index = std::size_t(request) * std::size_t(shape.components) + component;
  return values.data() + index * std::size_t(shape.values);
}

// The runs of a series are as equal as its length allows.
std::size_t HostData::runStart(int run) const {
  return std::size_t(shape.values) * std::size_t(run) / std::size_t(shape.appends);
}

std::size_t HostData::runLength(int run) const { return runStart(run + 1) - runStart(run); }

const char* contenderName(Contender c) {
  switch (c) {
    case Contender::writer: return "writer";
    case Contender::raw: return "raw";
    case Contender::copy: return "copy";
    case Contender::hdf5: return "hdf5";
    case Contender::rawbuf: return "rawbuf";
    case Contender::file: return "file";
  }
  return "?";
}

bool runContender(Contender c, const HostData& host, const std::string& path) {
  switch (c) {
    case Contender::writer: return writeWithKts(host, path);
    case Contender::raw: return writeRaw(host, path, 0);
    case Contender::rawbuf: return writeRaw(host, path, kStreamBuffer);
    case Contender::copy: return writeCopyThenWrite(host, path);
    case Contender::hdf5: return writeHdf5(host, path);
    case Contender::file: return writeFileBytes(host, path);
  }
  return false;
}

namespace {

std::string subcaseName(const HostData& host, int subcase) {
  return std::string(host.subcase.c_str()) + " " + std::to_string(subcase + 1);
}

// The requests in the order the host first names them: creation order, or
// descending by name (bytewise, as the catalogue compares them).
std::vector<int> requestOrder(const HostData& host) {
  std::vector<int> order(std::size_t(host.shape.requests));
  for (int r = 0; r < host.shape.requests; ++r) order[std::size_t(r)] = r;
  if (host.shape.order == Order::descending) {
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return std::strcmp(host.requests[std::size_t(a)].c_str(),
                         host.requests[std::size_t(b)].c_str()) > 0;
    });
  }
  return order;
}

bool writeSubcaseWithKts(qsn::kts::Writer& writer, const HostData& host,
                         const std::vector<int>& requests) {
  bool ok = true;
  const bool roundRobin = host.shape.order == Order::roundrobin;
  for (int run = 0; run < host.shape.appends; ++run) {
    const int length = static_cast<int>(host.runLength(run));
    for (const int r : requests) {
      for (int k = 0; k < host.shape.components; ++k) {
        double* const first = const_cast<HostData&>(host).series(r, k) + host.runStart(run);
        qsMatrix view = qsMatrix::view(length, 1, first);
        const qsString& datatype = roundRobin && k % 2 ? host.secondDatatype : host.datatype;
        ok = writer.Write(datatype, host.requests[std::size_t(r)],
                          host.components[std::size_t(k)], view) &&
             ok;
      }
    }
  }
  if (beforeCloseSubcase) beforeCloseSubcase();
  return writer.CloseSubcase() && ok;
}

}  // namespace

void (*beforeCloseSubcase)() = nullptr;

// The host hands over views of its own buffers, as it would its matrices.
// Every subcase is declared first: the header, written with the first
// subcase, holds one offset slot per subcase declared by then.
bool writeWithKts(const HostData& host, const std::string& path) {
  bool ok = true;
  qsn::kts::Writer writer{qsString(path)};
  for (int c = 0; c < host.shape.subcases; ++c) {
    ok = writer.CreateSubcase(subcaseName(host, c)) && ok;
  }
  const std::vector<int> requests = requestOrder(host);
  for (int c = 0; c < host.shape.subcases; ++c) {
    ok = writeSubcaseWithKts(writer, host, requests) && ok;
  }
  return ok;
}

namespace {

// A stream with a buffer of `size` bytes (0: the stream's own), left
// uninitialised as the Writer's is; the buffer must outlive the stream.
FILE* openStream(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t size) {
  FILE* const out = std::fopen(path.c_str(), "wb");
  if (out && size != 0) {
    buffer.reset(new char[size]);
    std::setvbuf(out, buffer.get(), _IOFBF, size);
  }
  return out;
}

}  // namespace

// The limit: nothing but the value bytes, straight from the host's buffers.
bool writeRaw(const HostData& host, const std::string& path, std::size_t streamBuffer) {
  std::unique_ptr<char[]> buffer;
  FILE* const out = openStream(path, buffer, streamBuffer);
  if (!out) return false;
  for (int c = 0; c < host.shape.subcases; ++c) {
    for (int r = 0; r < host.shape.requests; ++r) {
      for (int k = 0; k < host.shape.components; ++k) {
        std::fwrite(host.series(r, k), sizeof(double), std::size_t(host.shape.values), out);
      }
    }
  }
  return std::fclose(out) == 0;
}

namespace {

// One subcase gathered into fresh blocks, then written and released.
bool copySubcase(const HostData& host, std::size_t bytes, FILE* out) {
  std::vector<double*> gathered(host.shape.seriesCount());
  for (int run = 0; run < host.shape.appends; ++run) {
    std::size_t i = 0;
    for (int r = 0; r < host.shape.requests; ++r) {
      for (int k = 0; k < host.shape.components; ++k, ++i) {
        if (!gathered[i]) gathered[i] = static_cast<double*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (!gathered[i]) return false;
        const std::size_t start = host.runStart(run);
        std::memcpy(gathered[i] + start, host.series(r, k) + start,
                    host.runLength(run) * sizeof(double));
      }
    }
  }
  for (double* series : gathered) {
    std::fwrite(series, sizeof(double), std::size_t(host.shape.values), out);
    std::free(series);
  }
  return true;
}

}  // namespace

// What a writer that gathers the subcase pays at least: every series copied
// into fresh memory as it is handed over, written and released at the close.
bool writeCopyThenWrite(const HostData& host, const std::string& path) {
  std::unique_ptr<char[]> buffer;
  FILE* const out = openStream(path, buffer, 0);
  if (!out) return false;
  const std::size_t bytes = std::size_t(host.shape.values) * sizeof(double);
  for (int c = 0; c < host.shape.subcases; ++c) {
    if (!copySubcase(host, bytes, out)) return false;
  }
  return std::fclose(out) == 0;
}

// One write of the whole file through a stream of the Writer's buffer size:
// fwrite hands a block that large to the system at once.
bool writeFileBytes(const HostData& host, const std::string& path) {
  std::unique_ptr<char[]> buffer;
  FILE* const out = openStream(path, buffer, 0);
  if (!out) return false;
  const std::size_t n = host.fileBytes.size();
  const bool written = std::fwrite(host.fileBytes.data(), 1, n, out) == n;
  return std::fclose(out) == 0 && written;
}

bool makeFileBytes(HostData& host, const std::string& path) {
  const RunResult run = runInChild([&] { return writeWithKts(host, path); });
  FILE* const in = run.ok ? std::fopen(path.c_str(), "rb") : nullptr;
  bool ok = in != nullptr;
  if (in) {
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    ok = size >= 0;
    if (ok) {
      host.fileBytes.resize(std::size_t(size));
      ok = std::fread(host.fileBytes.data(), 1, host.fileBytes.size(), in) == host.fileBytes.size();
    }
    std::fclose(in);
  }
  std::remove(path.c_str());
  return ok;
}

}  // namespace kts_bench
