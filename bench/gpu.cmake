qelt_bench(gpu qelt_plat_gpu PkgConfig::EPOXY)
