# bench_match: a whole matching pass over 1,000 generated games on a prefix
# where few save paths exist, and the cost of one bestManifestEntry. Uses the
# full-size manifest that bench_manifest.cmake generates.
if(TARGET bench_manifest_data)
  vm_bench(bench_match DEPS vm_match vm_testing)
  add_dependencies(bench_match bench_manifest_data)
  target_compile_definitions(bench_match PRIVATE VELMORANT_BENCH_MANIFEST="${_vm_gen_manifest}")
else()
  vm_bench_skipped(bench_match "it needs the generated manifest (../shared/tools/gen-manifest.py)")
endif()
