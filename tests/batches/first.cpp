// Not compiled: one of the two files the test "file_local_names_probe" hands to
// cmake/check_file_local_names.py as one target. Each name the second file keeps as well is a clash
// the check must report; the rest it must let pass.
#include <string>
#include <string_view>

namespace probe {

// As a shared header would declare it.
template <class T>
struct ColumnsTag {};

namespace {

// Kept by both files, with other parameters: an overload once batched.
int read_page(std::string_view text) { return static_cast<int>(text.size()); }

// Kept by both files (the second's as a constant of the named namespace): a redefinition once batched.
constexpr std::string_view get_sql = "SELECT 1";

// Kept by both files: a type defined twice once batched.
struct Row {
    static int count;  // a member: the class's, not the file's
    int value = 0;
};

// Spelt alike in both files: a redeclaration the language allows.
using Text = std::string;
// Spelt otherwise in the second file: a clash.
using Id = int;

// A hook keyed by its tag's record, found through that record.
constexpr int describe_columns(ColumnsTag<Row>) { return 1; }

}  // namespace

// Static at namespace scope, outside the anonymous namespace.
static int counter() {
    static int calls = 0;  // local to the function
    return ++calls;
}

// A constant at namespace scope of another namespace than the second file's: no clash.
constexpr int limit = 3;

int public_name() { return read_page(get_sql) + counter() + limit + describe_columns({}); }

}  // namespace probe
