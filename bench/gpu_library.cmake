qelt_bench(gpu_library qelt_plat_gpu qelt_d3d9metal_testkit PkgConfig::EPOXY)
