vm_bench(bench_store DEPS vm_sqlite vm_domain vm_util)
