qelt_gl_bench(gpu_draw qelt_plat_gpu PkgConfig::EPOXY)
