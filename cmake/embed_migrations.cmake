# Writes OUT: a C++ source holding every DIR/*.sql in file-name order as
# storage_sqlite::embedded_migrations().
file(GLOB scripts ${DIR}/*.sql)
list(SORT scripts)
set(body "")
set(count 0)
foreach(script ${scripts})
  file(READ ${script} text)
  get_filename_component(name ${script} NAME)
  string(APPEND body "    {\"${name}\", R\"__corvanta_sql(${text})__corvanta_sql\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated at build time from the migration scripts; do not edit.
#include \"sql/migrations.hpp\"

namespace storage_sqlite {

std::span<const MigrationScript> embedded_migrations() {
  static const MigrationScript scripts[] = {
${body}    {\"\", \"\"},
  };
  return {scripts, ${count}};
}

}  // namespace storage_sqlite
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
