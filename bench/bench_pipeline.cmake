# bench_pipeline: whole library scans (launchers, drive scan, matching,
# reverse scan, artwork, sizes) over generated homes of 500 and 5,000 games,
# with the generated 400,000-title manifest of bench_manifest_large.
if(TARGET bench_manifest_large)
  vm_bench(bench_pipeline DEPS vm_pipeline vm_match vm_meta vm_dirsize vm_sqlite vm_machine
           vm_testing_launchers vm_testing)
  add_dependencies(bench_pipeline bench_manifest_large)
  target_compile_definitions(bench_pipeline PRIVATE
    VELMORANT_BENCH_MANIFEST="${_vm_gen_manifest_large}")
else()
  vm_bench_skipped(bench_pipeline "it needs the generated manifest (../shared/tools/gen-manifest.py)")
endif()
