qelt_gl_bench(gpu qelt_plat_gpu PkgConfig::EPOXY)
