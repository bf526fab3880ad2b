vm_bench(bench_watcher DEPS vm_watcher vm_backup vm_testing vm_sqlite vm_config vm_fs)
