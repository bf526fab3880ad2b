vm_bench(bench_cleanup DEPS vm_cleanup vm_testing vm_sqlite vm_fs)
