find_package(Boost 1.74 REQUIRED)
qelt_bench(state_feed qelt_host_game qelt_recomp_code Boost::headers)
