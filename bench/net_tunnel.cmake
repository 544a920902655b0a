find_package(Boost 1.74 REQUIRED)
qelt_bench(net_tunnel qelt_host_net qelt_recomp_code Boost::headers)
