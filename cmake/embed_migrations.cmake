# Writes OUT: a C++ source holding every *.sql of the folders in DIRS ("|"-separated) in
# file-name order, whichever folder a script stands in, as storage_sqlite::embedded_migrations().
string(REPLACE "|" ";" dirs "${DIRS}")
set(keyed "")
foreach(dir ${dirs})
  file(GLOB found ${dir}/*.sql)
  foreach(script ${found})
    get_filename_component(name ${script} NAME)
    list(APPEND keyed "${name}|${script}")
  endforeach()
endforeach()
list(SORT keyed)
set(body "")
set(count 0)
foreach(entry ${keyed})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} name)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${entry}" ${from} -1 script)
  file(READ ${script} text)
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
