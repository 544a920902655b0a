qelt_bench(gpu qelt_plat PkgConfig::EPOXY)
