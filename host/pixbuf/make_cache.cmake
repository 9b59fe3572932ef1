# Builds the try-it-without-installing files in the build tree: a gdk-pixbuf
# loader cache naming the freshly built module beside the system's loaders,
# and a MIME database that knows *.nap.
# Arguments (-D): QUERY_LOADERS, MODULE, SYSTEM_MODULEDIR, CACHE_FILE,
# MIME_XML, MIME_DIR, UPDATE_MIME (may be empty), PRELOAD (may be empty).
if(PRELOAD)
  # A sanitizer build's module can only be loaded with its runtime first.
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
file(GLOB system_loaders "${SYSTEM_MODULEDIR}/*.so")
execute_process(COMMAND "${QUERY_LOADERS}" "${MODULE}" ${system_loaders}
                OUTPUT_FILE "${CACHE_FILE}.tmp" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gdk-pixbuf-query-loaders failed (${rc}): ${err}")
endif()
file(READ "${CACHE_FILE}.tmp" cache)
if(NOT cache MATCHES "\"naplps\"")
  message(FATAL_ERROR "gdk-pixbuf-query-loaders did not list the NAPLPS loader: ${err}")
endif()
file(RENAME "${CACHE_FILE}.tmp" "${CACHE_FILE}")

if(UPDATE_MIME)
  file(MAKE_DIRECTORY "${MIME_DIR}/packages")
  configure_file("${MIME_XML}" "${MIME_DIR}/packages/naplps.xml" COPYONLY)
  unset(ENV{LD_PRELOAD})
  execute_process(COMMAND "${UPDATE_MIME}" "${MIME_DIR}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update-mime-database failed (${rc}): ${err}")
  endif()
endif()
