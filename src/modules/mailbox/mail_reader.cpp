/*
 * Parses the raw bytes of a mail with GMime and copies out the sender, subject, date and
 * receipt-like attachments. `read_message` drives it: it fills the header fields, then has GMime
 * call `visit` for the parts, with a `Walk` carrying the state between calls. `visit` sets the
 * message's own text and HTML aside and passes the other leaves through `is_receipt_attachment`.
 * The results are plain strings, so nothing returned depends on GMime objects that are released on
 * the way out.
 */
#include "modules/mailbox/mail_reader.hpp"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace mailbox {
namespace {

// `call_once` lets several threads read mail at once without initialising GMime twice.
void init_mime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Deleter for `unique_ptr`: GMime objects are reference counted GObjects, so they are given back
// with an unref and not with `delete`.
template <class T>
struct GUnref {
    void operator()(T* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

// The decoded content of a part, whole.
std::string part_bytes(GMimeObject* object) {
    // An embedded message has no content wrapper of its own, so it is written out as a complete
    // message, headers included. For an ordinary part the wrapper undoes the transfer encoding,
    // such as base64, while writing. Any other object leaves the stream empty and gives "".
    GMimeStream* stream = g_mime_stream_mem_new();
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != nullptr) g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream);
    } else if (GMIME_IS_PART(object)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, stream);
    }
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // Copied before the unref below, because the byte array belongs to the stream.
    std::string bytes = array != nullptr ? std::string(reinterpret_cast<const char*>(array->data), array->len) : "";
    g_object_unref(stream);
    return bytes;
}

// The header is tested first, so a part that declares no type is reported as
// application/octet-stream whatever type its object holds. Such a part can then only be kept on
// its file name.
std::string media_type(GMimeObject* object) {
    if (g_mime_object_get_header(object, "Content-Type") == nullptr) return "application/octet-stream";
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type == nullptr) return "application/octet-stream";
    const char* media = g_mime_content_type_get_media_type(type);
    const char* sub = g_mime_content_type_get_media_subtype(type);
    std::string text = media != nullptr ? media : "application";
    if (sub != nullptr && *sub != '\0') text += "/" + std::string(sub);
    return text;
}

// The Content-Disposition filename wins over the Content-Type name, and an empty value counts as
// absent. The last resort "attachment" has no extension, so `is_receipt_attachment` then depends
// on the media type alone.
std::string file_name(GMimeObject* object) {
    if (GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object)) {
        if (const char* name = g_mime_content_disposition_get_parameter(disposition, "filename")) {
            if (*name != '\0') return name;
        }
    }
    if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
        if (const char* name = g_mime_content_type_get_parameter(type, "name")) {
            if (*name != '\0') return name;
        }
    }
    return "attachment";
}

// State shared by the `visit` calls for one message. The part pointers are borrowed from the
// message and mark which bodies have been found; `out` must be set before the walk starts.
struct Walk {
    GMimeObject* body_text = nullptr;  // the first text part that is no attachment
    GMimeObject* body_html = nullptr;
    std::vector<FetchedAttachment>* out = nullptr;
};

// Every leaf but the message's text and HTML bodies counts as an attachment part.
void visit(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* walk = static_cast<Walk*>(data);
    // Containers hold no content themselves; the walk visits their children separately.
    if (GMIME_IS_MULTIPART(part)) return;
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
    const bool marked_attachment =
        disposition != nullptr && g_mime_content_disposition_is_attachment(disposition) != FALSE;
    // Only the first unmarked text/plain and the first unmarked text/html are taken as bodies,
    // whatever their file name. A later one falls through to the attachment check, where it is
    // kept only if its name has a receipt extension.
    if (!marked_attachment && GMIME_IS_TEXT_PART(part)) {
        const std::string type = core::ascii_lower(media_type(part));
        if (type == "text/plain" && walk->body_text == nullptr) {
            walk->body_text = part;
            return;
        }
        if (type == "text/html" && walk->body_html == nullptr) {
            walk->body_html = part;
            return;
        }
    }
    FetchedAttachment attachment{file_name(part), media_type(part), part_bytes(part)};
    if (is_receipt_attachment(attachment.content_type, attachment.filename))
        walk->out->push_back(std::move(attachment));
}

}  // namespace

// Either test is enough. "scan.PDF" sent as application/octet-stream passes on its name,
// lowercased to the extension "pdf", while "photo.jpg.exe" fails because only the text after the
// last dot counts. The PDF type must match exactly, so pass it without parameters, as `media_type`
// returns it.
bool is_receipt_attachment(std::string_view content_type, std::string_view filename) {
    const std::string type = core::ascii_lower(content_type);
    if (type.starts_with("image/") || type == "application/pdf") return true;
    const std::string name = core::ascii_lower(filename);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (std::string_view known : {"pdf", "png", "jpg", "jpeg", "tif", "tiff", "webp"}) {
        if (extension == known) return true;
    }
    return false;
}

std::string rfc3339_with_offset(int year, int month, int day, int hour, int minute, int second, long offset_seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string result = text;
    if (offset_seconds == 0) return result + "Z";
    // The sign is printed separately, so the division works on the magnitude: -12600 gives 3 hours
    // and 1800 / 60 = 30 minutes, hence "-03:30". Seconds left over in the offset are dropped.
    const long magnitude = std::labs(offset_seconds);
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return result + text;
}

std::optional<FetchedMessage> read_message(std::uint32_t uid, std::string_view raw, std::string_view now) {
    init_mime();
    std::unique_ptr<GMimeStream, GUnref<GMimeStream>> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    std::unique_ptr<GMimeParser, GUnref<GMimeParser>> parser(g_mime_parser_new_with_stream(stream.get()));
    std::unique_ptr<GMimeMessage, GUnref<GMimeMessage>> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return std::nullopt;

    FetchedMessage fetched;
    fetched.uid = uid;
    if (InternetAddressList* from = g_mime_message_get_from(message.get());
        from != nullptr && internet_address_list_length(from) > 0) {
        InternetAddress* first = internet_address_list_get_address(from, 0);
        // Only the first From entry is looked at. If that is an address group, it has no address
        // of its own and the sender stays empty.
        if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
            const char* address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first));
            if (address != nullptr) fetched.sender = address;
        }
    }
    if (const char* subject = g_mime_message_get_subject(message.get())) fetched.subject = subject;
    // The fields are in the date's own offset, so the offset has to go with them. GLib gives it in
    // microseconds: 7200000000 / 1000000 = 7200 seconds, which becomes "+02:00".
    if (GDateTime* date = g_mime_message_get_date(message.get())) {
        fetched.received_at = rfc3339_with_offset(
            g_date_time_get_year(date), g_date_time_get_month(date), g_date_time_get_day_of_month(date),
            g_date_time_get_hour(date), g_date_time_get_minute(date), g_date_time_get_second(date),
            static_cast<long>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND));
    } else {
        fetched.received_at = std::string(now);
    }
    Walk walk;
    walk.out = &fetched.attachments;
    g_mime_message_foreach(message.get(), &visit, &walk);
    return fetched;
}

}  // namespace mailbox
