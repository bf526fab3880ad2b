# bench_proton: a native Steam home with 50 large Proton prefixes scanned
# against the same home without them.
vm_bench(bench_proton DEPS vm_pipeline vm_match vm_meta vm_dirsize vm_sqlite vm_machine
         vm_testing_launchers vm_testing)
