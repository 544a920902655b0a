find_package(OpenSSL REQUIRED)
qelt_bench(advapi32 qelt_host_system qelt_guest_kit OpenSSL::Crypto)
