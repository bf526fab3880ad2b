# The streaming host's first and second sync of a large library with covers.
vm_bench(bench_sunshine DEPS vm_sunshine vm_testing stb)
