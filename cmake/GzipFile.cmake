# cmake -DIN=file -DOUT=file.gz -P GzipFile.cmake: compresses as Debian wants files in
# packages, at the highest level and with no name or time stamp in the header, so the
# same input always gives the same bytes.
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
execute_process(COMMAND gzip -9 --no-name --stdout "${IN}" OUTPUT_FILE "${OUT}.tmp" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${OUT}.tmp" "${OUT}")
