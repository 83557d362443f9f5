# Writes OUT: a C++ source holding every DIR/*.json in file-name order as
# templates::embedded_documents().
file(GLOB documents ${DIR}/*.json)
list(SORT documents)
set(body "")
set(count 0)
foreach(document ${documents})
  file(READ ${document} text)
  get_filename_component(name ${document} NAME)
  string(APPEND body "    {\"${name}\", R\"__corvanta_json(${text})__corvanta_json\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated at build time from the chart-of-accounts template documents; do not edit.
#include \"modules/chart/templates.hpp\"

namespace templates {

std::span<const EmbeddedDocument> embedded_documents() {
  static const EmbeddedDocument documents[] = {
${body}    {\"\", \"\"},
  };
  return {documents, ${count}};
}

}  // namespace templates
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
