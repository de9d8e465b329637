# The README's "Many files" recipes (GNU parallel, xargs -P, examples/Snakefile alone and
# through the Slurm profile examples/slurm), run on small files by tests/many_files_test.sh.
# A missing tool fails them: CI installs parallel and snakemake.
foreach(mode parallel xargs snakemake slurm)
  add_test(NAME recipe_${mode}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/many_files_test.sh ${mode}
                   $<TARGET_FILE:parvel> $<TARGET_FILE:qrix> ${PROJECT_SOURCE_DIR}/README.md
                   ${PROJECT_SOURCE_DIR}/examples/Snakefile)
  set_tests_properties(recipe_${mode} PROPERTIES LABELS recipes TIMEOUT 300)
endforeach()
