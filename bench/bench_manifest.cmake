# bench_manifest: load and index of a full-size manifest. The manifest is
# generated into the build folder when the benchmark is built (not kept in git).
set(_vm_gen_tool "${CMAKE_SOURCE_DIR}/../shared/tools/gen-manifest.py")
if(NOT EXISTS "${_vm_gen_tool}")  # a checkout one folder deeper (a worktree)
  set(_vm_gen_tool "${CMAKE_SOURCE_DIR}/../../shared/tools/gen-manifest.py")
endif()
if(EXISTS "${_vm_gen_tool}")
  set(_vm_gen_manifest "${CMAKE_CURRENT_BINARY_DIR}/manifest-gen.yaml")
  add_custom_command(OUTPUT "${_vm_gen_manifest}"
    COMMAND sh -c "python3 '${_vm_gen_tool}' --titles 52500 > '${_vm_gen_manifest}.tmp' && mv '${_vm_gen_manifest}.tmp' '${_vm_gen_manifest}'"
    DEPENDS "${_vm_gen_tool}"
    COMMENT "Generating a 52,500-title manifest for bench_manifest"
    VERBATIM)
  add_custom_target(bench_manifest_data DEPENDS "${_vm_gen_manifest}")
  # A manifest that holds the 30,000 plain save folders of a 5,000-game
  # bench_pipeline run; built only when asked for (100 MB, half a minute).
  set(_vm_gen_manifest_large "${CMAKE_CURRENT_BINARY_DIR}/manifest-gen-large.yaml")
  add_custom_command(OUTPUT "${_vm_gen_manifest_large}"
    COMMAND sh -c "python3 '${_vm_gen_tool}' --titles 400000 > '${_vm_gen_manifest_large}.tmp' && mv '${_vm_gen_manifest_large}.tmp' '${_vm_gen_manifest_large}'"
    DEPENDS "${_vm_gen_tool}"
    COMMENT "Generating a 400,000-title manifest for bench_pipeline"
    VERBATIM)
  add_custom_target(bench_manifest_large DEPENDS "${_vm_gen_manifest_large}")
  pkg_check_modules(BENCH_YAML REQUIRED IMPORTED_TARGET yaml-0.1)  # the reference parse
  vm_bench(bench_manifest DEPS vm_match PkgConfig::BENCH_YAML)
  add_dependencies(bench_manifest bench_manifest_data)
  target_compile_definitions(bench_manifest PRIVATE VELMORANT_BENCH_MANIFEST="${_vm_gen_manifest}")
else()
  vm_bench_skipped(bench_manifest "it needs the generated manifest, and ${_vm_gen_tool} is not there")
endif()
