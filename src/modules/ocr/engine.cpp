#include "modules/ocr/engine.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <sstream>
#include <system_error>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/ocr/pdf_images.hpp"
#include "shared/outbound_http.hpp"

extern char** environ;

namespace ocr::engine {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A pipe whose ends are closed when it goes out of scope.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void close_end(int which) {
        if (fds[which] >= 0) ::close(fds[which]);
        fds[which] = -1;
    }
};

struct Finished {
    int status = 0;  // as waitpid reports it
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Starts `args[0]` (looked up through PATH when it holds no "/") with `args`, standard input from
// /dev/null, standard output and error captured; waits until it ends or `timeout` passes, then
// kills it. Returns the errno of a failed start.
std::expected<Finished, int> run_program(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    Pipe out;
    Pipe err;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) return std::unexpected(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a program that starts helpers is killed with them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    out.close_end(1);
    err.close_end(1);
    if (started != 0) return std::unexpected(started);

    Finished finished;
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
        const int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[8192];
            const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                watched[i].fd = -1;
                --open;
            }
        }
    }
    if (finished.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // The pipes are closed: wait for the exit itself, still bounded by the deadline.
    for (;;) {
        const pid_t done = ::waitpid(pid, &finished.status, finished.timed_out ? 0 : WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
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

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Replaces every broken UTF-8 byte by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    if (core::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        if (i + length <= bytes.size() && core::is_valid_utf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A private folder under the system's temporary folder, removed with everything in it.
class PrivateFolder {
public:
    static std::expected<PrivateFolder, std::string> create() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error) return std::unexpected(error.message());
        std::string pattern = (base / "corvanta-ocr-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(system_error_text(errno));
        return PrivateFolder(pattern);
    }
    PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

std::int64_t nanoseconds_now() {
    const core::DateTime now = core::clock::now();
    const std::int64_t count = now.unix_seconds() * 1'000'000'000 + now.nanoseconds();
    return count < 0 ? 0 : count;
}

}  // namespace

std::string program_from_setting(std::string_view setting) {
    const std::string_view trimmed = core::trim(setting);
    return trimmed.empty() ? std::string("tesseract") : std::string(trimmed);
}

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

std::expected<std::string, std::string> run_tesseract(std::string_view program, std::string_view bytes,
                                                      std::string_view file_name, std::string_view languages,
                                                      std::chrono::milliseconds timeout) {
    auto folder = PrivateFolder::create();
    if (!folder) return std::unexpected("cannot write temp file: " + folder.error());
    const std::string stamp = std::to_string(nanoseconds_now());
    const fs::path input = folder->path() / ("corvanta-ocr-" + stamp + "." + input_extension(file_name));
    const fs::path output_base = folder->path() / ("corvanta-ocr-" + stamp + "-out");
    {
        std::ofstream file(input, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) return std::unexpected("cannot write temp file: " + system_error_text(errno ? errno : EIO));
    }
    const std::string language_list = core::trim(languages).empty() ? std::string("eng") : std::string(languages);
    auto finished =
        run_program({std::string(program), input.string(), output_base.string(), "-l", language_list}, timeout);
    if (!finished) return std::unexpected("tesseract failed to launch: " + system_error_text(finished.error()));
    if (finished->timed_out) {
        return std::unexpected("tesseract timed out after " + std::to_string(timeout.count()) + " ms");
    }
    if (!WIFEXITED(finished->status) || WEXITSTATUS(finished->status) != 0) {
        return std::unexpected("tesseract exited with " + status_text(finished->status) + ": " +
                               lossy_utf8(finished->err));
    }
    std::ifstream file(output_base.string() + ".txt", std::ios::binary);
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
    const std::string out = core::is_valid_utf8(finished->out) ? finished->out : std::string();
    const std::string err = core::is_valid_utf8(finished->err) ? finished->err : std::string();
    const std::string joined = out + err;
    const std::string_view first = std::string_view(joined).substr(0, joined.find('\n'));
    const std::string_view banner = core::trim(first);
    if (banner.empty()) return std::unexpected("tesseract returned no version banner");
    return std::string(banner);
}

namespace {

void quiet_poppler(const std::string&, void*) {}

std::unique_ptr<poppler::document> load_pdf(std::string_view pdf, std::string& failure) {
    [[maybe_unused]] static const bool silenced = [] {
        poppler::set_debug_error_function(&quiet_poppler, nullptr);
        return true;
    }();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        pdf.data(), static_cast<int>(std::min<std::size_t>(pdf.size(), INT32_MAX))));
    if (!document) failure = "pdf load: the document cannot be read";
    return document;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> extract_pdf_images(std::string_view pdf) {
    std::string failure;
    if (!load_pdf(pdf, failure)) return std::unexpected(failure);
    return pdf_images::scan_jpeg_streams(pdf);
}

std::expected<std::string, std::string> pdf_text(std::string_view pdf) {
    std::string failure;
    auto document = load_pdf(pdf, failure);
    if (!document) return std::unexpected(failure);
    if (document->is_locked()) return std::unexpected("pdf text: the document is locked");
    std::string text;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 = page->text().to_utf8();
        if (i > 0) text += '\n';
        text.append(utf8.data(), utf8.size());
    }
    return text;
}

std::expected<SingleReply, std::string> read_single_reply(std::string_view body) {
    const json::Value reply = json::Value::parse(body, nullptr, false);
    if (reply.is_discarded()) return std::unexpected("lumiscan json: the reply is no valid JSON");
    if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
        return std::unexpected("lumiscan response missing 'text' field");
    }
    SingleReply out;
    out.text = reply["text"].get<std::string>();
    const auto lines = reply.find("lines");
    if (lines == reply.end() || !lines->is_array()) return out;
    const auto coordinate = [](const json::Value& box, const char* key) -> std::int32_t {
        const auto found = box.find(key);
        if (found == box.end() || !found->is_number_integer()) return 0;
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return 0;
        return static_cast<std::int32_t>(found->get<std::int64_t>());
    };
    for (const json::Value& element : *lines) {
        if (!element.is_object()) continue;
        const auto text = element.find("text");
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

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 502 Bad Gateway").
std::size_t collect_status(char* data, std::size_t size, std::size_t count, void* sink) {
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t space = line.find(' ');
        std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
        *static_cast<std::string*>(sink) = std::string(rest);
    }
    return size * count;
}

struct Posted {
    long status = 0;
    std::string status_line;  // "502 Bad Gateway"
    std::string body;
};

// Sends the images as parts "image" to the URL; returns the answer or the transport failure.
std::expected<Posted, std::string> post_images(const std::string& url, const std::vector<NamedImage>& images,
                                               std::chrono::seconds timeout) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected("http client: cannot be created");
    CURL* handle = curl.get();
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(handle));
    if (!mime) return std::unexpected("http client: cannot be created");
    for (const NamedImage& image : images) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr || curl_mime_name(part, "image") != CURLE_OK ||
            curl_mime_data(part, image.bytes.data(), image.bytes.size()) != CURLE_OK ||
            curl_mime_filename(part, image.file_name.c_str()) != CURLE_OK) {
            return std::unexpected("mime: the part cannot be built");
        }
        if (curl_mime_type(part, "application/octet-stream") != CURLE_OK) {
            return std::unexpected("mime: the content type is refused");
        }
    }
    Posted posted;
    char error_text[CURL_ERROR_SIZE] = {};
    outbound_http::prepare(handle, url, std::chrono::duration_cast<std::chrono::milliseconds>(timeout), error_text);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &posted.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &collect_status);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &posted.status_line);
    const CURLcode sent = curl_easy_perform(handle);
    if (sent != CURLE_OK) {
        return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(sent));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &posted.status);
    if (posted.status_line.empty()) posted.status_line = std::to_string(posted.status);
    return posted;
}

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
        if (posted.error().starts_with("mime: ") || posted.error().starts_with("http client: ")) {
            return std::unexpected(posted.error());
        }
        return std::unexpected("lumiscan call failed: " + posted.error());
    }
    if (posted->status < 200 || posted->status > 299) {
        return std::unexpected("lumiscan returned " + posted->status_line + ": " + lossy_utf8(posted->body));
    }
    return read_single_reply(posted->body);
}

std::expected<json::Value, std::string> lumiscan_batch(std::string_view base_url,
                                                       const std::vector<NamedImage>& images) {
    if (images.empty()) return std::unexpected("lumiscan batch: items leeg");
    auto posted = post_images(service_url(base_url, "/v1/ocr/batch?profile=mobile"), images, std::chrono::seconds(120));
    if (!posted) {
        if (posted.error().starts_with("mime: ") || posted.error().starts_with("http client: ")) {
            return std::unexpected(posted.error());
        }
        return std::unexpected("lumiscan batch call failed: " + posted.error());
    }
    if (posted->status < 200 || posted->status > 299) {
        return std::unexpected("lumiscan batch returned " + posted->status_line + ": " + lossy_utf8(posted->body));
    }
    json::Value reply = json::Value::parse(posted->body, nullptr, false);
    if (reply.is_discarded()) return std::unexpected("lumiscan batch json: the reply is no valid JSON");
    return reply;
}

}  // namespace ocr::engine
