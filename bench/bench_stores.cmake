# bench_stores: the sync of a 5,000-title GOG account from a loopback fake
# into a 1,000-game library in a real database file, and the aggregated
# store library built over the result.
vm_bench(bench_stores DEPS vm_stores vm_secrets vm_sqlite vm_testing)
