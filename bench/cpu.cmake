qelt_bench(cpu qelt_cpu)
