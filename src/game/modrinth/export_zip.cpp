// The export's archive writer. Every entry is deflated at zlib's default level and written in ZIP64
// form with a fixed time (1980-01-01 00:00) and the Unix mode 0644. Worker threads read and deflate the
// files ahead of the writer; the writer puts their finished streams into the archive raw, in order, so
// for these files the archive is byte for byte what one thread deflating entry after entry would write.
// Files too big to hold compressed in memory are read by the writer as it reaches them, in pieces of
// 1 MiB that threads of their own deflate side by side: each piece is primed with the 32 KiB before it
// (deflate's window) and ends on a byte boundary (a sync flush), the last one with the final block, so
// the pieces joined are one deflate stream, and their checksums combine into the entry's.
#include <fcntl.h>
#include <sched.h>
#include <minizip/zip.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "game/modrinth/modpack.hpp"
#include "support/error.hpp"
#include "support/files.hpp"

namespace dalvo::game::modrinth {

namespace {

constexpr std::uint64_t kBigFile = 16ull << 20;       // deflated by the writer, streamed
constexpr std::uint64_t kAheadBytes = 64ull << 20;    // buffer bytes the workers may hold ahead of the writer
constexpr std::size_t kChunk = 1 << 16;
constexpr std::size_t kPiece = 1 << 20;               // a big file's pieces, deflated side by side
constexpr std::size_t kWindow = 32 << 10;             // deflate's window, of the bytes before a piece
constexpr uLong kDosTime = (1ul << 21) | (1ul << 16);  // 1980-01-01 00:00:00
constexpr uLong kUnixFile = 0100644ul << 16;
constexpr uLong kMadeByUnix = (3ul << 8) | 30;

// A deflated stream's buffer, mapped straight from the system: its size is known before the first byte
// (the deflate bound), pages never written cost nothing, and the unused tail goes back as soon as the
// stream is finished, instead of lingering in the allocator's arenas of eight threads.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& o) noexcept { swap(o); }
    Buffer& operator=(Buffer&& o) noexcept {
        Buffer(std::move(o)).swap(*this);
        return *this;
    }
    ~Buffer() {
        if (p_) ::munmap(p_, cap_);
    }
    bool allocate(std::size_t cap) {
        void* p = ::mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        p_ = static_cast<char*>(p);
        cap_ = cap;
        size_ = 0;
        return true;
    }
    // Gives back the pages past the data; the mapping keeps its address.
    void trim() {
        std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::size_t keep = std::max(page, (size_ + page - 1) / page * page);
        if (p_ && keep < cap_ && ::mremap(p_, cap_, keep, 0) != MAP_FAILED) cap_ = keep;
    }
    void clear() { size_ = 0; }
    char* data() { return p_; }
    const char* data() const { return p_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return cap_; }
    std::size_t room() const { return cap_ - size_; }
    void grow(std::size_t n) { size_ += n; }

private:
    void swap(Buffer& o) noexcept {
        std::swap(p_, o.p_);
        std::swap(cap_, o.cap_);
        std::swap(size_, o.size_);
    }
    char* p_ = nullptr;
    std::size_t cap_ = 0;
    std::size_t size_ = 0;
};

// The cores this process may run on (its affinity, not the machine's count), at most eight.
unsigned usable_cores() {
    unsigned n = std::thread::hardware_concurrency();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::min(8u, n));
}

// Room enough for the raw deflate stream of n bytes at the default level (zlib's deflateBound for
// these settings, with a margin).
std::uint64_t deflate_room(std::uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 64 + 4096; }

struct Deflated {
    enum class State { Pending, Skip, Raw, Big } state = State::Pending;
    Buffer data;
    uLong crc = 0;
    std::uint64_t size = 0;
    std::uint64_t held = 0;  // bytes counted against the budget
    bool text = false;       // zlib took the content for text (the entry's internal attribute)
};

// Opens a source for reading: regular files only, never waiting on a FIFO.
int open_source(const fs::path& p, struct stat& st) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Read { Ok, Failed, Grew };

// Reads a whole file through raw deflate into out.data, already allocated: Failed when it cannot be read,
// Grew when it outgrew the buffer made for the size it had (a file still being written to).
Read deflate_file(int fd, Deflated& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return Read::Failed;
    std::string in(kChunk, '\0');
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t size = 0;
    bool ok = true, grew = false;
    for (bool end = false; !end && ok;) {
        ssize_t n = ::read(fd, in.data(), in.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        end = n == 0;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n));
        size += static_cast<std::uint64_t>(n);
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(n);
        int flush = end ? Z_FINISH : Z_NO_FLUSH;
        do {
            std::size_t room = std::min<std::size_t>(out.data.room(), kChunk);
            if (room == 0) {
                ok = false;
                grew = true;
                break;
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data.data() + out.data.size());
            zs.avail_out = static_cast<uInt>(room);
            int rc = deflate(&zs, flush);
            out.data.grow(room - zs.avail_out);
            if (rc == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
        } while (zs.avail_out == 0);
    }
    out.text = zs.data_type == Z_TEXT;
    deflateEnd(&zs);
    out.crc = crc;
    out.size = size;
    if (!ok) out.data.clear();
    return ok ? Read::Ok : grew ? Read::Grew : Read::Failed;
}

// Sends the archive's bytes to the disk while the rest is still being deflated: a thread of its own asks
// the system to start writing back what the writer has handed over so far, so the sync when the archive
// is closed finds little left, instead of the whole archive waiting for the disk at the end. Only a start
// of write-back: the sync at the close stays what makes the archive durable.
class WriteBack {
public:
    explicit WriteBack(int fd) : fd_(fd), thread_([this] { run(); }) {}
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;
    ~WriteBack() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    // The bytes before end are in the system's hands.
    void upto(off_t end) {
        {
            std::lock_guard<std::mutex> g(m_);
            if (end <= want_) return;
            want_ = end;
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> g(m_);
        for (;;) {
            cv_.wait(g, [&] { return stop_ || want_ > done_; });
            if (stop_) return;
            off_t from = done_, to = want_;
            g.unlock();
            ::sync_file_range(fd_, from, to - from, SYNC_FILE_RANGE_WRITE);
            g.lock();
            done_ = to;
        }
    }

    int fd_;
    std::mutex m_;
    std::condition_variable cv_;
    off_t want_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is set
};

constexpr std::size_t kWriteBackStep = 8u << 20;  // bytes written between two write-back requests

// The archive file: a stream that minizip writes through, sent to the disk as it grows and synced when it
// is closed.
struct Sink {
    FILE* fp = nullptr;
    int close_error = 0;
    std::unique_ptr<WriteBack> write_back;
    std::size_t since = 0;  // bytes written since the last write-back request
};

voidpf ZCALLBACK sink_open(voidpf opaque, const void*, int) { return static_cast<Sink*>(opaque)->fp; }
uLong ZCALLBACK sink_write(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    auto* s = static_cast<Sink*>(opaque);
    FILE* fp = static_cast<FILE*>(stream);
    uLong n = static_cast<uLong>(std::fwrite(buf, 1, size, fp));
    s->since += n;
    if (s->write_back && s->since >= kWriteBackStep) {
        s->since = 0;
        if (std::fflush(fp) == 0) s->write_back->upto(::ftello(fp));
    }
    return n;
}
int ZCALLBACK sink_close(voidpf opaque, voidpf stream) {
    auto* s = static_cast<Sink*>(opaque);
    FILE* fp = static_cast<FILE*>(stream);
    s->write_back.reset();
    int err = 0;
    if (std::fflush(fp) != 0) err = errno;
    if (!err && ::fsync(fileno(fp)) != 0) err = errno;
    if (std::fclose(fp) != 0 && !err) err = errno;
    s->fp = nullptr;
    s->close_error = err;
    return err ? -1 : 0;
}

// A deflating entry takes its text mark from zlib when it is closed; a raw one is given it here.
bool open_entry(zipFile zf, const std::string& name, bool raw, bool text = false) {
    zip_fileinfo fi{};
    fi.dosDate = kDosTime;
    fi.external_fa = kUnixFile;
    fi.internal_fa = text ? 1 : 0;
    return zipOpenNewFileInZip4_64(zf, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   kMadeByUnix, 0, 1) == ZIP_OK;
}

// The writer's failure text: the system's when the file failed, else minizip's code.
[[noreturn]] void writer_failed(const Sink& sink, int code) {
    int err = sink.fp && std::ferror(sink.fp) ? errno : sink.close_error;
    if (err) fail(os_error_text(err));
    fail("zip writer error " + std::to_string(code));
}

void emit_export_progress(App& app, std::uint64_t done, std::uint64_t total) {
    Json ev = Json::object();
    ev["done"] = done;
    ev["total"] = total;
    try {
        app.emit("export-progress", ev);
    } catch (...) {
    }
}

// Deflates the items on worker threads ahead of the writer, within a byte budget.
class Deflater {
public:
    explicit Deflater(const std::vector<OverrideItem>& items) : items_(items), slots_(items.size()) {
        unsigned n = usable_cores();
        if (items.size() < n) n = static_cast<unsigned>(items.size());
        for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    }
    ~Deflater() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    // Waits for item i and hands it over.
    Deflated take(std::size_t i) {
        std::unique_lock<std::mutex> g(m_);
        done_cv_.wait(g, [&] { return slots_[i].state != Deflated::State::Pending; });
        Deflated d = std::move(slots_[i]);
        held_ -= d.held;
        cv_.notify_all();
        return d;
    }

private:
    // Budget is granted in item order, so the item the writer waits for is never starved by later ones;
    // with nothing held, any item goes ahead however big.
    bool acquire(std::size_t i, std::uint64_t need) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return stop_ || (granted_ == i && (held_ == 0 || held_ + need <= kAheadBytes)); });
        if (stop_) return false;
        held_ += need;
        ++granted_;
        cv_.notify_all();
        return true;
    }

    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> g(m_);
                if (stop_ || next_ >= items_.size()) return;
                i = next_++;
            }
            Deflated d;
            struct stat st {};
            int fd = open_source(items_[i].source, st);
            bool small = fd >= 0 && static_cast<std::uint64_t>(st.st_size) <= kBigFile;
            std::uint64_t need = small ? deflate_room(static_cast<std::uint64_t>(st.st_size)) : 0;
            if (!acquire(i, need)) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) {
                d.state = Deflated::State::Skip;
            } else if (!small) {
                d.state = Deflated::State::Big;
            } else {
                d.held = need;
                Read r = d.data.allocate(need) ? deflate_file(fd, d) : Read::Grew;
                if (r == Read::Ok) {
                    d.data.trim();
                    d.state = Deflated::State::Raw;
                } else {
                    // Without room of its own (no mapping, or it grew) the writer streams it as it does big files.
                    d.data = Buffer();
                    d.state = r == Read::Grew ? Deflated::State::Big : Deflated::State::Skip;
                }
                std::lock_guard<std::mutex> g(m_);
                std::uint64_t now = d.data.capacity();
                held_ -= d.held - now;
                d.held = now;
                cv_.notify_all();
            }
            if (fd >= 0) ::close(fd);
            {
                std::lock_guard<std::mutex> g(m_);
                slots_[i] = std::move(d);
            }
            done_cv_.notify_all();
        }
    }

    const std::vector<OverrideItem>& items_;
    std::vector<Deflated> slots_;
    std::mutex m_;
    std::condition_variable cv_, done_cv_;
    std::size_t next_ = 0;
    std::size_t granted_ = 0;
    std::uint64_t held_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Deflates the pieces of big files on threads of its own. The writer reads the pieces in order into a
// ring of slots and hands each over; the threads deflate them in any order; the writer takes them back
// in order. A slot is read into again only once its piece was taken, so the ring bounds the memory.
class PieceDeflater {
public:
    struct Piece {
        std::string in;         // the window before the piece, then the piece
        std::size_t dict = 0;   // bytes of window at the front of in
        std::size_t len = 0;    // bytes of the piece
        bool last = false;      // the file's end: the piece ends the stream
        std::string out;        // deflated, out_len bytes of it
        std::size_t out_len = 0;
        uLong crc = 0;
        bool text = false;
        bool failed = false;
    };

    PieceDeflater() : slots_(2 * usable_cores()) {
        for (unsigned i = 0, n = usable_cores(); i < n; ++i) workers_.emplace_back([this] { work(); });
    }
    ~PieceDeflater() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    std::size_t ring() const { return slots_.size(); }
    Piece& slot(std::uint64_t i) { return slots_[i % slots_.size()]; }
    void submit(std::uint64_t i) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back(i);
            ++pending_;
        }
        cv_.notify_one();
    }
    // Waits for piece i, submitted, to be deflated.
    Piece& take(std::uint64_t i) {
        std::unique_lock<std::mutex> g(m_);
        done_cv_.wait(g, [&] { return finished_.count(i) != 0; });
        finished_.erase(i);
        return slot(i);
    }
    // Waits until no piece is being deflated or waiting to be; their results are dropped.
    void settle() {
        std::unique_lock<std::mutex> g(m_);
        done_cv_.wait(g, [&] { return pending_ == 0; });
        finished_.clear();
    }

private:
    static void deflate_piece(z_stream& zs, bool ready, Piece& p) {
        const Bytef* in = reinterpret_cast<const Bytef*>(p.in.data());
        p.out_len = 0;
        p.crc = crc32(crc32(0L, Z_NULL, 0), in + p.dict, static_cast<uInt>(p.len));
        p.failed = !ready || deflateReset(&zs) != Z_OK ||
                   (p.dict && deflateSetDictionary(&zs, in, static_cast<uInt>(p.dict)) != Z_OK);
        if (p.failed) return;
        zs.next_in = const_cast<Bytef*>(in + p.dict);
        zs.avail_in = static_cast<uInt>(p.len);
        const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
        if (p.out.size() < deflate_room(p.len)) p.out.resize(deflate_room(p.len));
        for (;;) {
            if (p.out_len == p.out.size()) p.out.resize(p.out.size() * 2);
            zs.next_out = reinterpret_cast<Bytef*>(p.out.data() + p.out_len);
            zs.avail_out = static_cast<uInt>(p.out.size() - p.out_len);
            int rc = deflate(&zs, flush);
            p.out_len = p.out.size() - zs.avail_out;
            if (rc == Z_STREAM_ERROR) {
                p.failed = true;
                return;
            }
            // A sync flush is complete once deflate leaves output room unused.
            if (p.last ? rc == Z_STREAM_END : zs.avail_out != 0) break;
        }
        p.text = zs.data_type == Z_TEXT;
    }

    void work() {
        z_stream zs{};
        bool ready = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        for (;;) {
            std::uint64_t i;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                if (stop_) break;
                i = queue_.front();
                queue_.pop_front();
            }
            deflate_piece(zs, ready, slot(i));
            {
                std::lock_guard<std::mutex> g(m_);
                finished_.insert(i);
                --pending_;
            }
            done_cv_.notify_all();
        }
        if (ready) deflateEnd(&zs);
    }

    std::vector<Piece> slots_;
    std::mutex m_;
    std::condition_variable cv_, done_cv_;
    std::deque<std::uint64_t> queue_;
    std::set<std::uint64_t> finished_;
    std::size_t pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Writes a big file as one entry, read in pieces that the pool deflates side by side; false when the
// source cannot be opened or its first piece read (the entry is then not opened at all). The entry is
// opened once the first piece is deflated, with zlib's text mark for it (zlib marks a stream by its
// first block).
bool write_big(zipFile zf, const Sink& sink, const OverrideItem& item, PieceDeflater& pool) {
    struct stat st {};
    int fd = open_source(item.source, st);
    if (fd < 0) return false;
    struct Cleanup {
        int fd;
        PieceDeflater& pool;
        ~Cleanup() {
            pool.settle();
            ::close(fd);
        }
    } cleanup{fd, pool};

    std::string window;  // the last bytes read, that prime the next piece
    std::uint64_t read = 0, written = 0;  // pieces read and handed over; pieces written
    std::uint64_t size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool end = false, opened = false;
    while (!end || written < read) {
        while (!end && read - written < pool.ring()) {
            PieceDeflater::Piece& p = pool.slot(read);
            p.dict = window.size();
            if (p.in.size() < p.dict + kPiece) p.in.resize(kWindow + kPiece);
            std::memcpy(p.in.data(), window.data(), p.dict);
            std::size_t got = 0;
            while (got < kPiece) {
                ssize_t n = ::read(fd, p.in.data() + p.dict + got, kPiece - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    if (!opened) return false;
                    fail(os_error_text(errno));  // the entry is already open: the archive cannot be finished cleanly
                }
                if (n == 0) break;
                got += static_cast<std::size_t>(n);
            }
            p.len = got;
            p.last = end = got < kPiece;
            if (!end) window.assign(p.in.data() + p.dict + got - kWindow, kWindow);
            pool.submit(read++);
        }
        PieceDeflater::Piece& p = pool.take(written);
        if (p.failed) writer_failed(sink, Z_STREAM_ERROR);
        if (!opened) {
            if (!open_entry(zf, "overrides/" + item.name, true, p.text)) writer_failed(sink, ZIP_ERRNO);
            opened = true;
        }
        int rc = zipWriteInFileInZip(zf, p.out.data(), static_cast<unsigned>(p.out_len));
        if (rc != ZIP_OK) writer_failed(sink, rc);
        crc = crc32_combine(crc, p.crc, static_cast<z_off_t>(p.len));
        size += p.len;
        ++written;
    }
    int rc = zipCloseFileInZipRaw64(zf, size, crc);
    if (rc != ZIP_OK) writer_failed(sink, rc);
    return true;
}

}  // namespace

void write_export_zip(App& app, const fs::path& target, const std::string& index, bool curseforge,
                      const std::vector<OverrideItem>& items) {
    fs::path part = with_suffix_fitting(target, ".part");
    // An existing temporary file (one a killed export left) is truncated and used again; one that another
    // export is writing right now is not.
    int fd = open_in_place(part, O_RDWR | O_CREAT, 0644);
    if (fd < 0) fail("Не вдалося створити файл: " + os_error_text(errno));
    {
        int e = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) e = errno;
        else if (::ftruncate(fd, 0) != 0) e = errno;
        if (e != 0) {
            ::close(fd);
            fail("Не вдалося створити файл: " + os_error_text(e));
        }
    }
    Sink sink;
    sink.fp = ::fdopen(fd, "w+b");
    if (!sink.fp) {
        int err = errno;
        ::close(fd);
        ::unlink(part.c_str());
        fail("Не вдалося створити файл: " + os_error_text(err));
    }
    std::setvbuf(sink.fp, nullptr, _IOFBF, 1 << 20);

    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = sink_open;
    io.zwrite_file = sink_write;
    io.zclose_file = sink_close;
    io.opaque = &sink;
    zipFile zf = zipOpen2_64(part.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
    if (!zf) {
        std::fclose(sink.fp);
        ::unlink(part.c_str());
        fail("Не вдалося створити файл: " + os_error_text(EIO));
    }
    sink.write_back = std::make_unique<WriteBack>(fd);
    bool closed = false;
    try {
        if (!open_entry(zf, curseforge ? "manifest.json" : "modrinth.index.json", false)) writer_failed(sink, ZIP_ERRNO);
        int rc = zipWriteInFileInZip(zf, index.data(), static_cast<unsigned>(index.size()));
        if (rc == ZIP_OK) rc = zipCloseFileInZip(zf);
        if (rc != ZIP_OK) writer_failed(sink, rc);

        Deflater deflater(items);
        std::unique_ptr<PieceDeflater> pieces;  // made for the first big file
        const std::uint64_t total = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
            Deflated d = deflater.take(i);
            if (d.state == Deflated::State::Raw) {
                if (!open_entry(zf, "overrides/" + items[i].name, true, d.text)) writer_failed(sink, ZIP_ERRNO);
                rc = zipWriteInFileInZip(zf, d.data.data(), static_cast<unsigned>(d.data.size()));
                if (rc == ZIP_OK) rc = zipCloseFileInZipRaw64(zf, d.size, d.crc);
                if (rc != ZIP_OK) writer_failed(sink, rc);
            } else if (d.state == Deflated::State::Big) {
                if (!pieces) pieces = std::make_unique<PieceDeflater>();
                write_big(zf, sink, items[i], *pieces);
            }
            if (i % 20 == 0 || i + 1 == total) emit_export_progress(app, i + 1, total);
        }
        closed = true;
        rc = zipClose(zf, nullptr);
        if (rc != ZIP_OK || sink.close_error) writer_failed(sink, rc);
        if (::rename(part.c_str(), target.c_str()) != 0) fail(os_error_text(errno));
    } catch (...) {
        if (!closed) zipClose(zf, nullptr);
        else if (sink.fp) {
            sink.write_back.reset();
            std::fclose(sink.fp);
        }
        ::unlink(part.c_str());
        throw;
    }
    int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace dalvo::game::modrinth
