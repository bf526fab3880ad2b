vm_bench(bench_backup DEPS vm_backup vm_testing vm_sqlite vm_config vm_fs)
