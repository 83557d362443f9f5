// The OCR engine against stand-in programs (shell scripts written per test), PDFs written by hand,
// the OCR service's replies, and the service client against a fake service on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "modules/ocr/engine.hpp"
#include "modules/ocr/pdf_images.hpp"
#include "support/fake_http_server.hpp"
#include "support/image_bytes.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace engine = ocr::engine;
using namespace std::chrono_literals;

// Returns the failure text of a result, or "" when it succeeded.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    // Lets a test compare success and failure in one line: an unexpected success shows up as ""
    // against the wanted text.
    return result ? std::string() : result.error();
}

// A picture header the program may be given; the stand-in programs never decode it.
const std::string small_png = test_support::png_of_size(600, 800);

// One of the places for the program, for a single run.
engine::ProgramSlot slot() {
    // Waits up to five seconds for a place. Each run in these tests takes a new one and hands it
    // over to run_tesseract, so a place that was not given back would make later tests fail here.
    auto taken = engine::acquire_program_slot(5s);
    EXPECT_TRUE(taken.has_value()) << "no place for the program came free";
    return std::move(*taken);
}

// Writes an executable shell script and returns its path.
std::string write_program(const test_support::TempDir& dir, std::string_view name, std::string_view body) {
    const std::string path = dir.file(name);
    // The interpreter line is added here, so body is plain shell. The engine passes the input path
    // as $1 and the output base as $2; a script that is to succeed must write "$2.txt".
    test_support::write_text_file(path, "#!/bin/sh\n" + std::string(body));
    // Gives the owner the right to execute, without which the engine could not start the file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(OcrEngine, ProgramAndInputNames) {
    // A blank setting falls back to the name "tesseract", and surrounding blanks are trimmed from
    // a path.
    EXPECT_EQ(engine::program_from_setting(""), "tesseract");
    EXPECT_EQ(engine::program_from_setting("  \t"), "tesseract");
    EXPECT_EQ(engine::program_from_setting(" /opt/ocr/tesseract "), "/opt/ocr/tesseract");
    // The text after the last dot is taken in lower case. Nothing after the dot, a slash or a
    // blank in it, or no dot at all gives "bin", so an uploaded name can never add a folder to the
    // path: "../../etc.passwd" leaves just "passwd".
    const std::pair<std::string_view, std::string_view> extensions[] = {
        {"Bon.JPG", "jpg"}, {"scan.tar.PNG", "png"},        {"bon", "bin"}, {"bon.", "bin"}, {"a.b/c", "bin"},
        {"x.p n", "bin"},   {"../../etc.passwd", "passwd"},
    };
    for (const auto& [name, extension] : extensions) EXPECT_EQ(engine::input_extension(name), extension) << name;
}

TEST(OcrEngine, RunsTheProgramWithFourArgumentsInAPrivateFolder) {
    test_support::TempDir dir("ocr_run");
    const std::string log = dir.file("args");
    // Records its arguments, the input's size and its folder's mode, then writes the text.
    const std::string program = write_program(dir, "fake-ocr",
                                              "printf '%s\\n' \"$@\" > " + log +
                                                  "\n"
                                                  "wc -c < \"$1\" >> " +
                                                  log +
                                                  "\n"
                                                  "stat -c '%a' \"$(dirname \"$1\")\" >> " +
                                                  log +
                                                  "\n"
                                                  "dirname \"$1\" >> " +
                                                  log +
                                                  "\n"
                                                  "printf 'Totaal 4,50\\n' > \"$2.txt\"\n");
    // Upper-case extension and padded languages are deliberate: the first must come out in lower
    // case, the second must reach the program with its blanks.
    auto text = engine::run_tesseract(slot(), program, small_png, "Bon.JPG", " nld+eng ");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Totaal 4,50\n");
    // The lines are read in the order in which the script writes them. A fifth argument would push
    // everything down by one line, and the size check below would fail.
    std::istringstream lines(test_support::read_text_file(log));
    std::string input, output, flag, languages, content, mode, folder;
    std::getline(lines, input);
    std::getline(lines, output);
    std::getline(lines, flag);
    std::getline(lines, languages);
    std::getline(lines, content);
    std::getline(lines, mode);
    std::getline(lines, folder);
    EXPECT_TRUE(input.ends_with(".jpg")) << input;
    EXPECT_TRUE(std::filesystem::path(input).filename().string().starts_with("corvanta-ocr-")) << input;
    // The program gets the name without ".txt" and adds that itself; the engine then reads the
    // file with the extension.
    EXPECT_TRUE(output.ends_with("-out")) << output;
    EXPECT_EQ(flag, "-l");
    EXPECT_EQ(languages, " nld+eng ");  // passed as stored
    // The size shows that the whole picture was written to disk before the program started.
    EXPECT_EQ(content, std::to_string(small_png.size()));
    // Only the owner may enter the folder, so other users of the machine cannot read the receipt.
    EXPECT_EQ(mode, "700");
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the private folder is removed afterwards";

    // The first redirection in the script is ">", so this run replaces the log. A name without an
    // extension gives ".bin", and languages that are all blanks give "eng".
    ASSERT_TRUE(engine::run_tesseract(slot(), program, small_png, "bon", "   "));
    std::istringstream again(test_support::read_text_file(log));
    std::getline(again, input);
    std::getline(again, output);
    std::getline(again, flag);
    std::getline(again, languages);
    EXPECT_TRUE(input.ends_with(".bin")) << input;
    EXPECT_EQ(languages, "eng");
}

TEST(OcrEngine, ProgramFailuresBecomeTexts) {
    test_support::TempDir dir("ocr_fail");
    const std::string marker = dir.file("input-path");
    // This script creates its output file and still exits with 1, so the test shows that the exit
    // status decides and not the presence of the file.
    const std::string failing = write_program(
        dir, "failing", "echo \"$1\" > " + marker + "\necho 'Error opening data file' >&2\ntouch \"$2.txt\"\nexit 1\n");
    auto failed = engine::run_tesseract(slot(), failing, small_png, "bon.png", "nld");
    ASSERT_FALSE(failed);
    // What the program wrote to stderr is appended as it was, with its line break.
    EXPECT_EQ(failed.error(), "tesseract exited with exit status: 1: Error opening data file\n");
    const std::string input = test_support::read_text_file(marker);
    // The path was written by echo, so its final line break is cut off before the parent folder is
    // looked up. The folder has to be gone after a failed run too.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(input.substr(0, input.size() - 1)).parent_path()));

    // The opposite case: the program reports success but writes no text file.
    const std::string silent = write_program(dir, "silent", "exit 0\n");
    auto no_output = engine::run_tesseract(slot(), silent, small_png, "bon.png", "nld");
    ASSERT_FALSE(no_output);
    EXPECT_TRUE(no_output.error().starts_with("cannot read tesseract output: ")) << no_output.error();

    // The program cannot be started at all, which has its own text and is not mixed up with a bad
    // exit status.
    auto missing = engine::run_tesseract(slot(), dir.file("no-such-program"), small_png, "bon.png", "nld");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("tesseract failed to launch: ")) << missing.error();
}

TEST(OcrEngine, AProgramThatHangsIsKilledAtItsTimeOut) {
    test_support::TempDir dir("ocr_hang");
    const std::string hanging = write_program(dir, "hanging", "sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    // The last argument shortens the time allowed to 300 ms, and the error text quotes it.
    auto result = engine::run_tesseract(slot(), hanging, small_png, "bon.png", "nld", 300ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "tesseract timed out after 300 ms");
    // Correctness, not speed: the run must not have waited for the sleep to end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(OcrEngine, VersionProbe) {
    test_support::TempDir dir("ocr_version");
    // The banner may come on stderr. Its first line is taken and trimmed; the second line is
    // dropped.
    const std::string on_stderr =
        write_program(dir, "stderr", "echo '  tesseract 5.3.0  ' >&2\necho ' leptonica' >&2\n");
    EXPECT_EQ(engine::tesseract_version(on_stderr), "tesseract 5.3.0");
    // Both outputs are joined with stdout first and nothing between them, giving "out 1err 2", and
    // the exit status 3 does not matter here.
    const std::string both = write_program(dir, "both", "printf 'out 1' \necho 'err 2' >&2\nexit 3\n");
    EXPECT_EQ(engine::tesseract_version(both), "out 1err 2");
    // An empty first line is an error even when text follows: later lines are not searched.
    const std::string empty_first = write_program(dir, "empty", "echo ''\necho 'later'\n");
    EXPECT_EQ(failure_of(engine::tesseract_version(empty_first)), "tesseract returned no version banner");
    const std::string missing = dir.file("none");
    const auto failed = engine::tesseract_version(missing);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("cannot run tesseract at " + missing + ": ")) << failed.error();
}

// A small PDF with the given objects after the catalog (objects 1-3), with a cross-reference table.
std::string pdf_with(const std::vector<std::string>& extra_objects) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    // The extra objects are numbered from 4 on, in the order given, because three are already in
    // the list.
    objects.insert(objects.end(), extra_objects.begin(), extra_objects.end());
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is noted before the object is appended, since the table must point to the
        // first byte of "n 0 obj".
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // One entry more than there are objects: the table starts with the free entry for object 0.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        // A table entry is exactly 20 bytes: ten digits, a blank, five digits, a blank, "n", a
        // blank and the line break. The last char holds the terminating NUL.
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Writes the true length of content into the dictionary, so that content may itself contain ">>"
// or "endstream" without ending the stream for a reader that goes by /Length.
std::string stream(std::string_view dictionary, std::string_view content) {
    return "<< " + std::string(dictionary) + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           std::string(content) + "\nendstream";
}

TEST(OcrEngine, JpegImagesOfScannedPdfs) {
    // The extras become objects 4 to 10. The last one refers to object 11 for its length, which
    // does not exist, so its data can be found only by looking for "endstream".
    const std::string pdf = pdf_with({
        stream("/Type /XObject /Subtype /Image /Filter /DCTDecode", "FIRST\nJPEG>>endstream"),
        stream("/Subtype /Image /Filter /FlateDecode", "FLATE"),
        stream("/Subtype /Image /Filter [/FlateDecode /DCTDecode]", "SECOND"),
        stream("/Subtype /Image /Filter 9 0 R", "INDIRECT"),
        stream("/Subtype /Image /Filter /DCTDecode", ""),
        stream("/Subtype /Form /Filter /DCTDecode", "FORM"),
        "<< /Subtype /Image /Filter /DCTDecode /Length 11 0 R >>\nstream\nNOLENGTH\nendstream",
    });
    auto images = engine::extract_pdf_images(pdf);
    ASSERT_TRUE(images) << images.error();
    // Kept are images with DCTDecode as the filter or last in the filter array, their bytes
    // unchanged. Skipped are other filters, a filter given by reference, an empty stream and a
    // form that is not an image.
    EXPECT_EQ(*images, (std::vector<std::string>{"FIRST\nJPEG>>endstream", "SECOND", "NOLENGTH"}));

    // A PDF without JPEG images is a success with an empty list; only one that cannot be loaded,
    // as below, is an error.
    auto none = engine::extract_pdf_images(pdf_with({stream("/Subtype /Image /Filter /FlateDecode", "X")}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto broken = engine::extract_pdf_images("%PDF-garbage");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("pdf load: ")) << broken.error();
}

TEST(OcrEngine, ImagesAreOrderedByObjectNumber) {
    // The objects are out of order in the text and there is no cross-reference table. Numbers are
    // compared as numbers, so 4 comes before 12, and equal numbers go by generation: 4 0 before 4
    // 1.
    const std::string pdf = "%PDF-1.4\n12 0 obj\n" + stream("/Subtype /Image /Filter /DCTDecode", "TWELVE") +
                            "\nendobj\n4 0 obj\n" + stream("/Subtype /Image /Filter /DCTDecode", "FOUR") +
                            "\nendobj\n4 1 obj\n" + stream("/Subtype /Image /Filter /DCTDecode", "FOUR-ONE") +
                            "\nendobj\n";
    EXPECT_EQ(ocr::pdf_images::scan_jpeg_streams(pdf), (std::vector<std::string>{"FOUR", "FOUR-ONE", "TWELVE"}));
}

TEST(OcrEngine, ServiceRepliesAreReadField) {
    auto plain = engine::read_single_reply(R"({"text":"Totaal 4,50"})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, "Totaal 4,50");
    EXPECT_TRUE(plain->lines.empty());

    // Of six entries three survive: an empty text, an entry without text and the bare string "D"
    // are dropped without failing the reply.
    auto lines = engine::read_single_reply(
        R"({"text":"A","lines":[{"text":""},{"bbox":{}},{"text":"A","bbox":{"x":1.5,"y":"3","width":7,"height":-2}},)"
        R"({"text":"B","bbox":{"x":4294967297,"y":18446744073709551615}},{"text":"C"},"D"]})");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->lines.size(), 3u);
    EXPECT_EQ(lines->lines[0].text, "A");
    // Coordinates that are not whole numbers count as 0: here x is 1.5 and y is the string "3".
    // Negative ones are kept, as the height of -2 shows.
    EXPECT_EQ(lines->lines[0].x, 0);
    EXPECT_EQ(lines->lines[0].y, 0);
    EXPECT_EQ(lines->lines[0].width, 7);
    EXPECT_EQ(lines->lines[0].height, -2);
    // 4294967297 is 2^32 + 1, so the low 32 bits leave 1.
    EXPECT_EQ(lines->lines[1].x, 1);  // kept as 32 bits
    EXPECT_EQ(lines->lines[1].y, 0);  // beyond 64 signed bits
    EXPECT_EQ(lines->lines[2].text, "C");

    // A reply needs a text: lines alone do not make up for it, and null is treated like an absent
    // member.
    EXPECT_EQ(failure_of(engine::read_single_reply(R"({"lines":[]})")), "lumiscan response missing 'text' field");
    EXPECT_EQ(failure_of(engine::read_single_reply(R"({"text":null})")), "lumiscan response missing 'text' field");
    EXPECT_TRUE(failure_of(engine::read_single_reply("busy")).starts_with("lumiscan json: "));
}

// Runs the client against a fake service in a separate process. The two share the folder dir_:
// answer() puts the replies there for the service to send, and requests() reads back what the
// service wrote down.
class OcrService : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = peer_.start("tests/modules/ocr/fake_ocr_service.py", dir_.path().string(), {});
        // A fatal failure in SetUp makes the test framework leave out the test body, so no test
        // runs with port 0.
        ASSERT_NE(port_, 0);
        // The base ends in two slashes on purpose: the recorded paths start with a single one, so
        // the client has to remove those at the end.
        base_ = "http://127.0.0.1:" + std::to_string(port_) + "//";
    }
    // The first line of the text is the HTTP status, the rest the body. It must be written before
    // the call it is meant for.
    void answer(std::string_view kind, std::string_view status_and_body) {
        test_support::write_text_file(dir_.file(kind), std::string(status_and_body));
    }
    // One JSON object per line and per request, in order of arrival. The file keeps growing during
    // a test, so the result covers all requests up to now.
    std::vector<nlohmann::json> requests() {
        std::vector<nlohmann::json> out;
        std::istringstream lines(test_support::read_text_file(dir_.file("requests.jsonl")));
        for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }

    // Declared before peer_ and therefore destroyed after it, so the folder is still there while
    // the service is being shut down.
    test_support::TempDir dir_{"ocr_service"};
    test_support::ScriptPeer peer_;
    int port_ = 0;
    std::string base_;
};

TEST_F(OcrService, SingleCallSendsOnePartAndReadsTheReply) {
    answer("single",
           "200 OK\n{\"text\":\"Totaal 4,50\",\"lines\":[{\"text\":\"Totaal "
           "4,50\",\"bbox\":{\"x\":5,\"y\":6,\"width\":7,\"height\":8}}]}");
    // The length is given because the data has a NUL in it; without it the string would end after
    // "PNG". The last check of this test shows that all eight bytes arrived.
    auto reply = engine::lumiscan_single(base_, std::string("PNG\0data", 8), "bon.png");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->text, "Totaal 4,50");
    ASSERT_EQ(reply->lines.size(), 1u);
    EXPECT_EQ(reply->lines[0].height, 8);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/v1/ocr?profile=mobile");
    ASSERT_EQ(sent[0]["parts"].size(), 1u);
    EXPECT_EQ(sent[0]["parts"][0]["name"], "image");
    EXPECT_EQ(sent[0]["parts"][0]["filename"], "bon.png");
    EXPECT_EQ(sent[0]["parts"][0]["content_type"], "application/octet-stream");
    EXPECT_EQ(sent[0]["parts"][0]["bytes"].get<std::string>(), std::string("PNG\0data", 8));
}

TEST_F(OcrService, FailuresOfTheService) {
    // No answer has been written yet, and the fake service then replies with 503 and "busy".
    EXPECT_EQ(failure_of(engine::lumiscan_single(base_, "x", "a.png")),
              "lumiscan returned 503 Service Unavailable: busy");
    answer("single", "200 OK\nnot json");
    EXPECT_TRUE(failure_of(engine::lumiscan_single(base_, "x", "a.png")).starts_with("lumiscan json: "));
    // An empty list is refused before anything is sent. The count below proves it: the two
    // requests are the two single calls above.
    EXPECT_EQ(engine::lumiscan_batch(base_, {}).error().text(), "lumiscan batch: items leeg");
    EXPECT_EQ(requests().size(), 2u) << "an empty batch sends nothing";
    EXPECT_EQ(engine::lumiscan_batch(base_, {{"p.jpg", "x"}}).error().text(),
              "lumiscan batch returned 503 Service Unavailable: busy");
    // Port 1 on loopback stands for a service that is down. The connection fails, and the text
    // differs from the one for an answer with an error status.
    auto down = engine::lumiscan_single("http://127.0.0.1:1", "x", "a.png");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("lumiscan call failed: ")) << down.error();
    auto batch_down = engine::lumiscan_batch("http://127.0.0.1:1", {{"p.jpg", "x"}});
    ASSERT_FALSE(batch_down);
    EXPECT_TRUE(batch_down.error().text().starts_with("lumiscan batch call failed: ")) << batch_down.error().text();
}

TEST_F(OcrService, BatchSendsEveryImageInOrderAndReturnsTheReplyAsIs) {
    answer("batch", "200 OK\n[]");
    auto reply = engine::lumiscan_batch(base_, {{"page-1.jpg", "A"}, {"page-2.jpg", "B"}, {"page-3.jpg", "C"}});
    ASSERT_TRUE(reply) << reply.error().text();
    // The batch client does not look at the shape of the reply: a bare array passes, while the
    // single call insists on an object with a text.
    EXPECT_EQ(reply->dump(), "[]");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/v1/ocr/batch?profile=mobile");
    ASSERT_EQ(sent[0]["parts"].size(), 3u);
    // All parts share the name "image", so only their order and file names tell the pages apart: i
    // = 1 must be page-2.jpg with the content "B".
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[0]["parts"][i]["name"], "image");
        EXPECT_EQ(sent[0]["parts"][i]["filename"], "page-" + std::to_string(i + 1) + ".jpg");
        EXPECT_EQ(sent[0]["parts"][i]["bytes"], std::string(1, static_cast<char>('A' + i)));
    }
}

TEST(OcrEngine, OnlyPicturesOfAKnownSizeWithinTheLimitReachTheProgram) {
    // The limit is on width times height: 8000 x 5000 is exactly 40000000 and passes, one more row
    // makes 40008000 and is refused. For a TIFF the second page counts as well, so a small first
    // page does not help.
    const struct {
        std::string name;
        std::string bytes;
        std::string failure;
    } cases[] = {
        {"a receipt photo", test_support::jpeg_of_size(3000, 4000), ""},
        {"exactly the limit", test_support::png_of_size(8000, 5000), ""},
        {"one row past it", test_support::png_of_size(8000, 5001),
         "8000 x 5001 pixels is more than the 40000000 allowed"},
        {"20000 x 20000 in 45 bytes", test_support::png_of_size(20'000, 20'000),
         "20000 x 20000 pixels is more than the 40000000 allowed"},
        {"a tiff with one large page", test_support::tiff_of_pages({{100, 100}, {65'535, 65'535}}),
         "65535 x 65535 pixels is more than the 40000000 allowed"},
        {"a cut header", test_support::png_of_size(10, 10).substr(0, 20), "the image header is incomplete"},
        {"a list of file names", "/etc/passwd\n", "not a PNG, JPEG or TIFF image"},
        {"a pdf", "%PDF-1.4\n", "not a PNG, JPEG or TIFF image"},
    };
    for (const auto& c : cases) {
        const auto checked = engine::check_image(c.bytes);
        // check_image works from the header alone: these pictures are made for their size, and the
        // last two cases show that the file type is told from the bytes and not from a name.
        EXPECT_EQ(checked ? std::string() : checked.error(), c.failure) << c.name;
    }
}

TEST(OcrEngine, AnOversizedPictureNeverStartsTheProgram) {
    test_support::TempDir dir("ocr_refused");
    const std::string marker = dir.file("started");
    // The script would leave a marker and a valid text file, so had it been started the run would
    // have succeeded and the marker would exist.
    const std::string program = write_program(dir, "fake", "touch " + marker + "\necho x > \"$2.txt\"\n");
    const auto refused = engine::run_tesseract(slot(), program, test_support::png_of_size(20'000, 20'000), "a.png", "");
    // The refusal of check_image comes through with "image refused: " in front, which sets it
    // apart from failures of the program.
    EXPECT_EQ(failure_of(refused), "image refused: 20000 x 20000 pixels is more than the 40000000 allowed");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OcrEngine, TheProgramRunsWithLimitedMemoryAndOneThread) {
    test_support::TempDir dir("ocr_limits");
    // Reports the address-space limit (KiB) and the thread limit it was started with.
    const std::string program =
        write_program(dir, "limits", "{ ulimit -v; echo \"$OMP_THREAD_LIMIT\"; } > \"$2.txt\"\n");
    const auto text = engine::run_tesseract(slot(), program, small_png, "a.png", "");
    EXPECT_EQ(failure_of(text), "");
    // The constant is in bytes and ulimit -v reports KiB, hence the division by 1024. The second
    // line is the thread limit, 1.
    EXPECT_EQ(text.value_or(""), std::to_string(engine::program_memory_limit / 1024) + "\n1\n");

    // A program that takes more than the limit fails instead of taking the machine's memory.
    const std::string greedy_alone =
        write_program(dir, "greedy-alone", "x=$(head -c 1200000000 /dev/zero | tr '\\0' x) || exit 3\n");
    // The script tries to hold 1.2 billion characters in a shell variable; tr replaces the NULs
    // because a variable cannot keep them. The 60 seconds leave room for the memory limit to
    // strike before the time limit, which would give another text.
    const auto stopped = engine::run_tesseract(slot(), greedy_alone, small_png, "a.png", "", 60s);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().starts_with("tesseract exited with ")) << stopped.error();
}

TEST(OcrEngine, AtMostTwoProgramsRunAtOnce) {
    // The rest of the test takes exactly two places before it expects a refusal, so it stops here
    // if the number is changed.
    ASSERT_EQ(engine::max_parallel_programs, 2);
    // Both results stay in variables, as a place is held for as long as its object lives.
    auto first = engine::acquire_program_slot(1s);
    auto second = engine::acquire_program_slot(1s);
    ASSERT_TRUE(first && second);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine::acquire_program_slot(100ms).has_value()) << "a third run waits, then is refused";
    // The refusal must come after the full wait and not at once, so that a place freed in the
    // meantime could still be taken.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    // Destroying the object gives the place back. The second one is still held, so the last line
    // shows that one free place is enough.
    first.reset();
    EXPECT_TRUE(engine::acquire_program_slot(100ms).has_value()) << "a place given back is free again";
}

TEST(OcrEngine, ServiceAnswersAreCappedAndQuotedShort) {
    // A failed answer of 2 MiB: the call stops at the cap instead of reading and echoing it.
    test_support::FakeHttpServer huge_error(
        {.status = 500, .reason = "Internal Server Error", .body = std::string(2 << 20, 'e')});
    const std::string huge = failure_of(engine::lumiscan_single(huge_error.url(""), small_png, "a.png"));
    // The text mentions neither the status 500 nor the body: the size check comes first, before
    // the answer is looked at. The cap is 1048576 bytes, half of what the server sends.
    EXPECT_EQ(huge, "lumiscan call failed: answer larger than 1048576 bytes");
    const std::string batch = engine::lumiscan_batch(huge_error.url(""), {{"p.jpg", "x"}}).error().text();
    EXPECT_EQ(batch, "lumiscan batch call failed: answer larger than 1048576 bytes");

    // A failed answer within the cap: its first 200 characters are quoted, no more.
    test_support::FakeHttpServer long_error(
        {.status = 500, .reason = "Internal Server Error", .body = std::string(100'000, 'e')});
    // 100000 bytes are within the cap, so the status is reported. The quote stops after 200
    // characters, and "..." marks the cut.
    EXPECT_EQ(failure_of(engine::lumiscan_single(long_error.url(""), small_png, "a.png")),
              "lumiscan returned 500 Internal Server Error: " + std::string(200, 'e') + "...");

    // A good answer past the cap fails the same way; one within it is read.
    test_support::FakeHttpServer huge_reply({.body = R"({"text":")" + std::string(1 << 20, 'a') + R"("})"});
    // The value alone is 1048576 characters, and the JSON around it adds 11 more, so the body is
    // just past the cap although its status is good.
    EXPECT_EQ(failure_of(engine::lumiscan_single(huge_reply.url(""), small_png, "a.png")),
              "lumiscan call failed: answer larger than 1048576 bytes");
    // Without a given status the fake server answers with success, so this small reply goes
    // through the whole path to a parsed text.
    test_support::FakeHttpServer fine({.body = R"({"text":"Totaal 4,50"})"});
    const auto read = engine::lumiscan_single(fine.url(""), small_png, "a.png");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->text, "Totaal 4,50");
}

}  // namespace
