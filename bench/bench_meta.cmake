pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
vm_bench(bench_meta DEPS vm_meta vm_sqlite vm_config vm_testing PkgConfig::HTTPLIB)
