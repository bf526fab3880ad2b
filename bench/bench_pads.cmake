vm_bench(bench_pads DEPS vm_controller vm_testing_pads vm_testing)
