# bench_pipeline: a whole library scan (launchers, drive scan, matching,
# reverse scan, artwork, sizes) over a generated machine and the generated
# 52,500-title manifest of bench_manifest, from an empty database and again.
if(TARGET bench_manifest_data)
  vm_bench(bench_pipeline DEPS vm_pipeline vm_match vm_meta vm_dirsize vm_sqlite vm_testing_launchers
           vm_testing)
  add_dependencies(bench_pipeline bench_manifest_data)
  target_compile_definitions(bench_pipeline PRIVATE
    VELMORANT_BENCH_MANIFEST="${_vm_gen_manifest}")
else()
  message(STATUS "bench_pipeline: skipped, no generated manifest")
endif()
