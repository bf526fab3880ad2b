# The self-update's download, verify and extract against curl, sha256sum and
# unzip, and the update splash's time until shown (the program's own).
vm_bench(bench_update DEPS vm_updater vm_updatesplash vm_releases_fake vm_testing vm_testing_x)
add_dependencies(bench_update velmorant)
