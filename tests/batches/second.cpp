// Not compiled: the second file of the test "file_local_names_probe" (see first.cpp).
#include <string>
#include <string_view>

namespace probe {

// As a shared header would declare it.
template <class T>
struct ColumnsTag {};

namespace {

int read_page(int number) { return number; }

struct Row {
    int other = 0;
};

using Text = std::string;
using Id = long;

constexpr int describe_columns(ColumnsTag<Row>) { return 2; }

}  // namespace

const char* const get_sql = "SELECT 2";

static int counter() { return 0; }

namespace other {
constexpr int limit = 4;
}  // namespace other

// Not kept to the file.
int public_name() { return read_page(1) + counter() + other::limit + describe_columns({}); }

}  // namespace probe
