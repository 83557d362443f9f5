/*
 * Turns receipt images and PDFs into text, either through a local OCR program or through an HTTP
 * service. For a local run the caller first takes a slot, then run_tesseract checks the image,
 * writes it to a private folder, has run_program start and supervise the child, and reads back the
 * text file the child leaves. The version probe shares run_program but takes no slot. The slots
 * draw on one semaphore for the whole process. PDFs are opened with poppler, and both service
 * calls share one way of posting images and building addresses.
 */
#include "modules/ocr/engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ranges>
#include <semaphore>
#include <sstream>
#include <system_error>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "formats/image/dimensions.hpp"
#include "modules/ocr/pdf_images.hpp"
#include "shared/outbound_http.hpp"

extern char** environ;

namespace ocr::engine {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A pipe whose ends are closed when it goes out of scope.
struct Pipe {
    // The value -1 marks an end that is not open, so the destructor also works when only some of
    // the pipes could be made.
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    // Resetting the number keeps the destructor from closing it again, when another thread may
    // already have been given the same number for another file.
    void close_end(int which) {
        if (fds[which] >= 0) ::close(fds[which]);
        fds[which] = -1;
    }
};

// Bytes kept of each of a program's output streams.
constexpr std::size_t captured_output_limit = 64 * 1024;

struct Finished {
    int status = 0;  // as waitpid reports it
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The file that `program` names: itself when it holds a "/", else the first executable file of
// that name in a PATH folder (PATH unset: /usr/local/bin, /usr/bin, /bin). Looked up before the
// fork, since the child may only make async-signal-safe calls.
std::expected<std::string, int> program_path(const std::string& program) {
    if (program.empty()) return std::unexpected(ENOENT);
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int failure = ENOENT;
    for (const auto folder : std::views::split(folders, ':')) {
        std::string candidate(folder.begin(), folder.end());
        // An empty PATH entry means the current folder: "/opt/bin::/usr/bin" tries
        // "/opt/bin/tesseract", "./tesseract" and "/usr/bin/tesseract", in that order.
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // A candidate that may not be executed does not end the search, but if no later folder has
        // a usable one, "permission denied" tells more than "not found".
        if (errno == EACCES) failure = EACCES;
    }
    return std::unexpected(failure);
}

// The environment of the server with OMP_THREAD_LIMIT=1: every OpenMP thread reserves stack and
// heap address space, and their count follows the machine's cores, which would make the memory
// limit depend on the machine. One thread also keeps two runs from taking every core.
std::vector<std::string> program_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // The server's own entry is dropped instead of kept beside the new one, since with two
        // entries of one name the program might read the old value.
        if (!std::string_view(*entry).starts_with("OMP_THREAD_LIMIT=")) entries.emplace_back(*entry);
    }
    entries.emplace_back("OMP_THREAD_LIMIT=1");
    return entries;
}

// Starts `args[0]` (looked up through PATH when it holds no "/") with `args` in a process group
// of its own, standard input from /dev/null, standard output and error captured, its address
// space limited to program_memory_limit (or the server's own hard limit when that is lower);
// waits until it ends or `timeout` passes, then kills it. Returns the errno of a failed start.
std::expected<Finished, int> run_program(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    const auto path = program_path(args[0]);
    if (!path) return std::unexpected(path.error());
    Pipe out;
    Pipe err;
    Pipe started;  // carries the errno of a failed exec; closed by a successful one
    // Close-on-exec is set as the pipes are made, so a child forked by another thread at the same
    // time cannot carry a write end through its exec. Such a copy would keep the reads below from
    // ever seeing the end.
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0 || ::pipe2(started.fds, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    rlimit memory{};
    if (::getrlimit(RLIMIT_AS, &memory) != 0) return std::unexpected(errno);
    const rlim_t wanted = static_cast<rlim_t>(program_memory_limit);
    // The lower of the two limits wins: an unlimited server gives the child 1 GiB, one with a hard
    // limit of 512 MiB gives it 512 MiB. The hard limit is lowered as well, so an unprivileged
    // program cannot raise it again.
    memory.rlim_cur = memory.rlim_max == RLIM_INFINITY ? wanted : std::min(memory.rlim_max, wanted);
    memory.rlim_max = memory.rlim_cur;

    // Both pointer arrays are built before the fork because allocating in the child could wait
    // forever on a heap lock that another thread held. They point into `args` and `environment`,
    // which must not change until the exec.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = program_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) {
        // The child: async-signal-safe calls only, then exec or _exit.
        ::setpgid(0, 0);
        const int input = ::open("/dev/null", O_RDONLY);
        int failure = 0;
        // The copies made by dup2 do not carry close-on-exec, so streams 0, 1 and 2 stay open in
        // the program while the original pipe ends close.
        if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(out.fds[1], 1) < 0 || ::dup2(err.fds[1], 2) < 0)
            failure = errno;
        // A signal mask survives exec, so signals blocked in the calling thread would stay blocked
        // in the program without this reset.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);  // the server ignores it; the engine gets the usual default
        // Set after the fork, so the limit binds the child alone and the server keeps its own. If
        // it cannot be set, the program is not started.
        if (failure == 0 && ::setrlimit(RLIMIT_AS, &memory) != 0) failure = errno;
        if (failure == 0) {
            ::execve(path->c_str(), argv.data(), envp.data());
            // Reached only when execve fails, since a successful call does not return.
            failure = errno;
        }
        // A write this small to a pipe is not split, so the parent reads either the whole number
        // or nothing.
        [[maybe_unused]] const ssize_t told = ::write(started.fds[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Also set here, so that a kill of the group cannot come before the child made it.
    ::setpgid(pid, pid);
    // The parent must give up its write ends before it reads. While it held them, no pipe would
    // reach its end, and the read of `started` would hang even after a successful exec.
    out.close_end(1);
    err.close_end(1);
    started.close_end(1);
    int failure = 0;
    ssize_t got = 0;
    // Waits for the outcome of the exec: 0 bytes mean the pipe was closed by a successful start, a
    // whole int is the errno of the step that failed.
    do {
        got = ::read(started.fds[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored = 0;
        // The child has already reported its failure and is exiting; collecting it here leaves no
        // zombie process behind.
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        return std::unexpected(failure);
    }

    Finished finished;
    // The time starts once the program is running, and the steady clock keeps changes of the
    // system time from stretching or cutting it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> watched{{{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&finished.out, &finished.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            finished.timed_out = true;
            break;
        }
        // Waits at most one second per round, which also keeps the value within an int: with
        // 120,000 ms left it waits up to 1000, with 300 ms left up to 300. The deadline is checked
        // again each round.
        const int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // A hang-up also leads to a read, because output may still be waiting in the pipe and
            // the end is recognised by a read of 0 bytes.
            if (watched[i].fd < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[8192];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Read on to the end, so the program never blocks on a full pipe; keep the start.
                const std::size_t room = captured_output_limit - std::min(captured_output_limit, sinks[i]->size());
                // With 60,000 bytes kept and 8192 just read, the room is 65,536 - 60,000 = 5536,
                // so 5536 bytes are added and the rest is dropped. After that the room is 0 and
                // reading goes on without keeping anything.
                sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other is still open. The Pipe object still owns the real number and
                // closes it.
                watched[i].fd = -1;
                --open;
            }
        }
    }
    // The negative number addresses the whole process group, so processes the program started
    // there die with it. The second kill aims at the program itself.
    if (finished.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // The pipes are closed: wait for the exit itself, still bounded by the deadline.
    for (;;) {
        // After a kill the wait may block, since the end is certain to come. Before that it only
        // asks, so that the deadline below can still take effect.
        const pid_t done = ::waitpid(pid, &finished.status, finished.timed_out ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        // A program can close both outputs and keep running. This check bounds that case, and the
        // next round then collects the killed process.
        if (std::chrono::steady_clock::now() >= deadline) {
            finished.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            continue;
        }
        ::usleep(2000);
    }
    return finished;
}

// Decodes the waitpid value, which is not itself the exit code: a program ending with code 1 gives
// "exit status: 1", one killed by SIGKILL gives "signal: 9".
std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// A private folder under the system's temporary folder, removed with everything in it.
class PrivateFolder {
public:
    static std::expected<PrivateFolder, std::string> create() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return std::unexpected(error.message());
        std::string pattern = (base / "corvanta-ocr-XXXXXX").string();
        // mkdtemp replaces the six X in place, so afterwards `pattern` holds the name of the
        // folder really made. The folder is open to its owner only.
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(system_error_text(errno));
        return PrivateFolder(pattern);
    }
    // The source's path is emptied so that just one object removes the folder. Otherwise the
    // temporary would delete it while the new owner is still using it.
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        // A failed removal is ignored: the result of the run is already settled, and a destructor
        // must not throw.
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Used as a stamp in file names. A clock set before 1970 gives 0, which keeps a minus sign out of
// the name.
std::int64_t nanoseconds_now() {
    const core::DateTime now = core::clock::now();
    const std::int64_t count = now.unix_seconds() * 1'000'000'000 + now.nanoseconds();
    return count < 0 ? 0 : count;
}

// Created at the first call, which C++ makes safe between threads. Taking and giving back both go
// through this function, so they count on the same places.
std::counting_semaphore<max_parallel_programs>& program_places() {
    static std::counting_semaphore<max_parallel_programs> places(max_parallel_programs);
    return places;
}

}  // namespace

ProgramSlot::~ProgramSlot() {
    // A slot that was moved from no longer holds a place. Without the test, each move would give
    // back one place too many and let more programs run than allowed.
    if (held_) program_places().release();
}

std::optional<ProgramSlot> acquire_program_slot(std::chrono::milliseconds wait) {
    if (!program_places().try_acquire_for(wait)) return std::nullopt;
    // A new slot starts as held, matching the one place just taken. Moving it into the optional
    // clears the temporary, so the place is not given back on return.
    return ProgramSlot();
}

std::expected<void, std::string> check_image(std::string_view bytes) {
    const auto read = formats::image::read_dimensions(bytes);
    if (!read) return std::unexpected(std::string(formats::image::error_text(read.error())));
    // The limit itself still passes: 8000 x 5000 is exactly 40,000,000 and is accepted, 8001 x
    // 5000 is 40,005,000 and is refused.
    if (read->pixels() > max_program_pixels) {
        return std::unexpected(std::to_string(read->width) + " x " + std::to_string(read->height) +
                               " pixels is more than the " + std::to_string(max_program_pixels) + " allowed");
    }
    return {};
}

std::string program_from_setting(std::string_view setting) {
    const std::string_view trimmed = core::trim(setting);
    return trimmed.empty() ? std::string("tesseract") : std::string(trimmed);
}

// Examples: "scan.JPG" gives "jpg", "a.tar.gz" gives "gz", while "scan", "scan." and "a.b/c" each
// give "bin".
std::string input_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == file_name.size()) return "bin";
    const std::string_view extension = file_name.substr(dot + 1);
    for (char c : extension) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) return "bin";  // also keeps a path separator out of the file name
    }
    return core::ascii_lower(extension);
}

std::expected<std::string, std::string> run_tesseract(const ProgramSlot&, std::string_view program,
                                                      std::string_view bytes, std::string_view file_name,
                                                      std::string_view languages, std::chrono::milliseconds timeout) {
    // The slot parameter has no name because it is not read; asking for it makes callers take a
    // place first. The image is checked before anything is written or started.
    if (auto fits = check_image(bytes); !fits) return std::unexpected("image refused: " + fits.error());
    auto folder = PrivateFolder::create();
    if (!folder) return std::unexpected("cannot write temp file: " + folder.error());
    const std::string stamp = std::to_string(nanoseconds_now());
    const fs::path input = folder->path() / ("corvanta-ocr-" + stamp + "." + input_extension(file_name));
    // The output name has no extension because tesseract adds ".txt" itself; the read further down
    // relies on that.
    const fs::path output_base = folder->path() / ("corvanta-ocr-" + stamp + "-out");
    {
        std::ofstream file(input, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would show up here. The program must also find the file complete.
        file.close();
        if (!file) return std::unexpected("cannot write temp file: " + system_error_text(errno ? errno : EIO));
    }
    // Trimming only decides whether the setting is blank; a list such as "nld+eng" is passed on
    // exactly as given.
    const std::string language_list = core::trim(languages).empty() ? std::string("eng") : std::string(languages);
    auto finished =
        run_program({std::string(program), input.string(), output_base.string(), "-l", language_list}, timeout);
    if (!finished) return std::unexpected("tesseract failed to launch: " + system_error_text(finished.error()));
    // Must come before the status test: a program killed for its time ends by a signal and would
    // otherwise be reported as "signal: 9".
    if (finished->timed_out) {
        return std::unexpected("tesseract timed out after " + std::to_string(timeout.count()) + " ms");
    }
    if (!WIFEXITED(finished->status) || WEXITSTATUS(finished->status) != 0) {
        return std::unexpected("tesseract exited with " + status_text(finished->status) + ": " +
                               outbound_http::quote(finished->err));
    }
    std::ifstream file(output_base.string() + ".txt", std::ios::binary);
    // Streams need not set errno, so a stated error replaces 0, which would read as success.
    if (!file) return std::unexpected("cannot read tesseract output: " + system_error_text(errno ? errno : ENOENT));
    std::ostringstream text;
    text << file.rdbuf();
    std::string result = std::move(text).str();
    if (!core::is_valid_utf8(result))
        return std::unexpected("cannot read tesseract output: stream did not contain valid UTF-8");
    return result;
}

std::expected<std::string, std::string> tesseract_version(std::string_view program, std::chrono::milliseconds timeout) {
    auto finished = run_program({std::string(program), "--version"}, timeout);
    if (!finished) {
        return std::unexpected("cannot run tesseract at " + std::string(program) + ": " +
                               system_error_text(finished.error()));
    }
    // Each stream is judged by itself, so unreadable bytes in one do not cost the banner in the
    // other.
    const std::string out = core::is_valid_utf8(finished->out) ? finished->out : std::string();
    const std::string err = core::is_valid_utf8(finished->err) ? finished->err : std::string();
    const std::string joined = out + err;
    // Standard output comes first, so its first line wins when both streams have text. Without a
    // line feed, the whole text is taken.
    const std::string_view first = std::string_view(joined).substr(0, joined.find('\n'));
    const std::string_view banner = core::trim(first);
    if (banner.empty()) return std::unexpected("tesseract returned no version banner");
    return std::string(banner);
}

namespace {

void quiet_poppler(const std::string&, void*) {}

std::unique_ptr<poppler::document> load_pdf(std::string_view pdf, std::string& failure) {
    // The error function of poppler is set for the whole process, so it is installed once, at the
    // first load, and not again for each document.
    [[maybe_unused]] static const bool silenced = [] {
        poppler::set_debug_error_function(&quiet_poppler, nullptr);
        return true;
    }();
    // poppler takes the length as an int, hence the cap. It reads from the caller's bytes without
    // owning them, so `pdf` must outlive the returned document.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        pdf.data(), static_cast<int>(std::min<std::size_t>(pdf.size(), INT32_MAX))));
    if (!document) failure = "pdf load: the document cannot be read";
    return document;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> extract_pdf_images(std::string_view pdf) {
    std::string failure;
    // The load only proves that poppler accepts the bytes; the document is dropped at once and the
    // scan works on the raw PDF.
    if (!load_pdf(pdf, failure)) return std::unexpected(failure);
    return pdf_images::scan_jpeg_streams(pdf);
}

std::expected<std::string, std::string> pdf_text(std::string_view pdf) {
    std::string failure;
    auto document = load_pdf(pdf, failure);
    if (!document) return std::unexpected(failure);
    // A PDF that needs a password can still load, so this is tested separately, before the pages
    // are read.
    if (document->is_locked()) return std::unexpected("pdf text: the document is locked");
    std::string text;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // A page that cannot be opened adds neither text nor a line feed: pages "a", "b", "c" give
        // "a\nb\nc", but "a\nc" when the second one fails.
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        if (i > 0) text += '\n';
        text.append(utf8.data(), utf8.size());
    }
    return text;
}

std::expected<SingleReply, std::string> read_single_reply(std::string_view body) {
    // The last argument turns off exceptions, so a malformed body comes back as a discarded value
    // and is tested on the next line.
    const json::Value reply = json::Value::parse(body, nullptr, false);
    if (reply.is_discarded()) return std::unexpected("lumiscan json: the reply is no valid JSON");
    // The order of the tests matters: the key is looked up only once the reply is known to be an
    // object that has it.
    if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
        return std::unexpected("lumiscan response missing 'text' field");
    }
    SingleReply out;
    out.text = reply["text"].get<std::string>();
    const auto lines = reply.find("lines");
    // Lines are optional: when they are absent or not a list, the reply still succeeds with its
    // text alone.
    if (lines == reply.end() || !lines->is_array()) return out;
    const auto coordinate = [](const json::Value& box, const char* key) -> std::int32_t {
        const auto found = box.find(key);
        // Only whole numbers count: 12 is taken, while 12.5, 12.0, "12" and a missing key all give
        // 0.
        if (found == box.end() || !found->is_number_integer()) return 0;
        // Larger unsigned values do not fit the signed type read below, so they count as 0 too.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return 0;
        return static_cast<std::int32_t>(found->get<std::int64_t>());
    };
    for (const json::Value& element : *lines) {
        if (!element.is_object()) continue;
        const auto text = element.find("text");
        // One unusable line is skipped without failing the reply, so the kept lines can be fewer
        // than the service sent, still in its order.
        if (text == element.end() || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
        OcrLine line;
        line.text = text->get<std::string>();
        if (const auto box = element.find("bbox"); box != element.end() && box->is_object()) {
            line.x = coordinate(*box, "x");
            line.y = coordinate(*box, "y");
            line.width = coordinate(*box, "width");
            line.height = coordinate(*box, "height");
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

namespace {

// Sends the images as parts "image" to the URL; returns the answer or the transport failure.
std::expected<outbound_http::Answer, std::string> post_images(const std::string& url,
                                                              const std::vector<NamedImage>& images,
                                                              std::chrono::seconds timeout) {
    outbound_http::Request request;
    request.url = url;
    request.timeout = timeout;
    for (const NamedImage& image : images)
        request.parts.push_back({"image", image.file_name, "application/octet-stream", image.bytes});
    auto answer = outbound_http::send(request);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    return std::move(*answer);
}

// "502 Bad Gateway", or the number alone when the service sent no reason phrase.
std::string answer_status_text(const outbound_http::Answer& answer) {
    return answer.reason.empty() ? std::to_string(answer.status) : std::to_string(answer.status) + " " + answer.reason;
}

// The paths begin with "/", so the slashes at the end of the base go first: "host//" with
// "/v1/ocr" gives "host/v1/ocr".
std::string service_url(std::string_view base, std::string_view path) {
    std::string url(base);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + std::string(path);
}

}  // namespace

std::expected<SingleReply, std::string> lumiscan_single(std::string_view base_url, std::string_view bytes,
                                                        std::string_view file_name) {
    const std::vector<NamedImage> images{{std::string(file_name), std::string(bytes)}};
    auto posted = post_images(service_url(base_url, "/v1/ocr?profile=mobile"), images, std::chrono::seconds(60));
    if (!posted) {
        // These two prefixes already name the failing step, so such texts are passed on unchanged;
        // the others get the name of the call in front.
        if (posted.error().starts_with("mime: ") || posted.error().starts_with("http client: ")) {
            return std::unexpected(posted.error());
        }
        return std::unexpected("lumiscan call failed: " + posted.error());
    }
    // An answer that arrived can still be a failure: anything outside 200 to 299 is refused,
    // redirects such as 302 included, before the body is read as JSON.
    if (posted->status < 200 || posted->status > 299) {
        return std::unexpected("lumiscan returned " + answer_status_text(*posted) + ": " +
                               outbound_http::quote(posted->body));
    }
    return read_single_reply(posted->body);
}

core::DomainResult<json::Value> lumiscan_batch(std::string_view base_url, const std::vector<NamedImage>& images) {
    using core::DomainError;
    // Refused before any request is made, so an empty list costs no call to the service.
    if (images.empty()) return std::unexpected(DomainError::internal("lumiscan batch: items leeg"));
    auto posted = post_images(service_url(base_url, "/v1/ocr/batch?profile=mobile"), images, std::chrono::seconds(120));
    if (!posted) {
        if (posted.error().starts_with("mime: ") || posted.error().starts_with("http client: ")) {
            return std::unexpected(DomainError::internal(posted.error()));
        }
        return std::unexpected(DomainError::internal("lumiscan batch call failed: " + posted.error()));
    }
    if (posted->status < 200 || posted->status > 299) {
        return std::unexpected(DomainError::internal("lumiscan batch returned " + answer_status_text(*posted) + ": " +
                                                     outbound_http::quote(posted->body)));
    }
    // Only the syntax is checked here. The parsed value is returned whole, so the caller must test
    // for the fields it needs.
    json::Value reply = json::Value::parse(posted->body, nullptr, false);
    if (reply.is_discarded()) {
        return std::unexpected(DomainError::internal("lumiscan batch json: the reply is no valid JSON"));
    }
    return reply;
}

}  // namespace ocr::engine
