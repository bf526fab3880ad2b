vm_bench(bench_display DEPS vm_display vm_display_api vm_testing_x)
