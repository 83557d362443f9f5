// Writes docs/first-steps.md from the route case file that runs the walkthrough
// (tests/server/cases/first_steps.case): the "#" comment lines above a case are its prose, and
// each case becomes the request it sends and the status it expects. The walkthrough is therefore
// the route test, request for request. What a case does to the database directly (statement and
// query lines, with their rows) is the test's own and stays off the page: a reader has the API
// only. Usage: corvanta_first_steps <case file> [<output file>].
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Step {
    std::vector<std::string> prose;
    std::string name;
    std::string request;
    std::vector<std::string> headers;
    std::vector<std::string> body;  // the case file's body lines, sent joined by nothing
    std::string status;
    std::vector<std::string> answer;  // what the answer is checked to hold, one item a line
    bool restart = false;             // the server is stopped and started before the request
};

std::string after(std::string_view line, std::string_view key) {
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
}

bool starts(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

// The case file's escapes as the request carries them ("\\" and "\$" only; the walkthrough's
// bodies use no others).
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '$')) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of `name="..."` in `text` from `from` on; empty when there is none.
std::string quoted_value(const std::string& text, std::string_view name, std::size_t from = 0) {
    const std::string lead = std::string(name) + "=\"";
    const std::size_t at = text.find(lead, from);
    if (at == std::string::npos) return "";
    const std::size_t start = at + lead.size();
    const std::size_t end = text.find('"', start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// For an upload (a multipart body): the same request as curl sends it, the file given by its
// name with -F, which builds the multipart body itself. Empty for any other step.
std::string curl_form(const Step& step) {
    bool multipart = false;
    std::vector<std::string> headers;
    for (const auto& header : step.headers) {
        if (starts(header, "content-type: multipart/form-data")) {
            multipart = true;
        } else {
            headers.push_back(header);
        }
    }
    if (!multipart) return "";
    std::string body;
    for (const auto& part : step.body) body += part;
    const std::string field = quoted_value(body, "name");
    const std::string file = quoted_value(body, "filename");
    if (field.empty() || file.empty()) return "";
    std::string type;
    constexpr std::string_view type_lead = "\\r\\nContent-Type: ";
    if (const std::size_t at = body.find(type_lead); at != std::string::npos) {
        const std::size_t start = at + type_lead.size();
        type = body.substr(start, body.find("\\r\\n", start) - start);
    }
    const std::size_t space = step.request.find(' ');
    std::string out =
        "With curl: save the file (the text after the part's first `\\r\\n\\r\\n` up to the closing "
        "`\\r\\n--XX--`) as `" +
        file + "`; curl builds the multipart body itself:\n\n";
    out += "    curl -X " + step.request.substr(0, space) + " 'http://127.0.0.1:8080" + step.request.substr(space + 1) +
           "'";
    for (const auto& header : headers) out += " -H '" + header + "'";
    out += " -F '" + field + "=@" + file + (type.empty() ? "" : ";type=" + type) + "'\n\n";
    return out;
}

std::string render(std::istream& in) {
    std::vector<std::string> title;  // the file's first comment block: the page's introduction
    std::vector<Step> steps;
    std::vector<std::string> pending;
    bool in_title = true;
    std::string line;
    while (std::getline(in, line)) {
        if (starts(line, "#")) {
            std::string text = line.size() > 1 && line[1] == ' ' ? line.substr(2) : line.substr(1);
            (in_title ? title : pending).push_back(text);
            continue;
        }
        if (line.empty()) {
            if (in_title && !title.empty()) in_title = false;
            if (!pending.empty() && pending.back() != "") pending.push_back("");
            continue;
        }
        in_title = false;
        if (starts(line, "case:")) {
            Step step;
            while (!pending.empty() && pending.back().empty()) pending.pop_back();
            step.prose = std::move(pending);
            pending.clear();
            step.name = after(line, "case:");
            steps.push_back(std::move(step));
        } else if (steps.empty()) {
            continue;
        } else if (starts(line, "request:")) {
            steps.back().request = after(line, "request:");
        } else if (starts(line, "header:")) {
            steps.back().headers.push_back(after(line, "header:"));
        } else if (starts(line, "body:")) {
            steps.back().body.push_back(unescape(after(line, "body:")));
        } else if (starts(line, "status:")) {
            steps.back().status = after(line, "status:");
        } else if (starts(line, "json-is:")) {
            const std::string rest = after(line, "json-is:");
            const std::size_t blank = rest.find(' ');
            steps.back().answer.push_back("`" + rest.substr(0, blank) + "` is `" + rest.substr(blank + 1) + "`");
        } else if (starts(line, "restart:")) {
            steps.back().restart = true;
        } else if (starts(line, "xaf-valid:")) {
            steps.back().answer.push_back(
                "the file validates against the published XAF 3.2.1 schema (kept in the repository as "
                "`tests/schemas/xaf/XmlAuditfileFinancieel3.2.1.xsd`): `xmllint --noout --schema "
                "XmlAuditfileFinancieel3.2.1.xsd` on the file once its namespace `http://www.auditfiles.nl/XAF/3.2` "
                "is replaced by that of 3.2.1, "
                "`http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1`");
        } else if (starts(line, "contains:")) {
            steps.back().answer.push_back("the answer holds `" + unescape(after(line, "contains:")) + "`");
        } else if (starts(line, "capture:")) {
            const std::string rest = after(line, "capture:");
            const std::size_t blank = rest.find(' ');
            steps.back().answer.push_back("`" + rest.substr(blank + 1) + "` is used below as `${" +
                                          rest.substr(0, blank) + "}`");
        }
    }

    std::string out;
    for (const auto& text : title) out += text + "\n";
    out += "\n";
    std::size_t number = 0;
    for (const auto& step : steps) {
        out += "## " + std::to_string(++number) + ". " + step.name + "\n\n";
        for (const auto& text : step.prose) out += text + "\n";
        if (!step.prose.empty()) out += "\n";
        if (step.restart) {
            out += "Stop the server (Ctrl-C in its terminal, or SIGTERM) and start it again (`make run`); then:\n\n";
        }
        out += "    " + step.request + "\n";
        for (const auto& header : step.headers) out += "    " + header + "\n";
        if (!step.body.empty()) out += "\n";
        for (const auto& part : step.body) out += "    " + part + "\n";
        if (const std::string curl = curl_form(step); !curl.empty()) out += "\n" + curl;
        if (!step.status.empty()) {
            out += std::string(out.ends_with("\n\n") ? "" : "\n") + "Answer: " + step.status +
                   (step.answer.empty() ? ".\n" : ", where\n");
        }
        for (const auto& item : step.answer) out += "- " + item + "\n";
        out += "\n";
    }
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvanta_first_steps <case file> [<output file>]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text = render(in);
    if (argc < 3) {
        std::cout << text;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
