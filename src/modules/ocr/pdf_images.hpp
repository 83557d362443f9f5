#pragma once
// The JPEG page images embedded in a PDF (scanned receipts), read straight from the file's
// objects: a stream whose own dictionary says /Subtype /Image and /Filter /DCTDecode (alone or in
// an array). Pure reading of outside bytes; never throws; thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace ocr::pdf_images {

// Returns the contents, as stored, of every JPEG image stream of the file, ordered by object
// number then generation (a later definition of the same object replaces an earlier one); empty
// streams are left out. Entries given as indirect references are not followed. Never fails: bytes
// that hold no such object give an empty list.
[[nodiscard]] std::vector<std::string> scan_jpeg_streams(std::string_view pdf);

}  // namespace ocr::pdf_images
