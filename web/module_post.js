// The worker mounts the page's File objects with WORKERFS, which the module keeps inside.
Module["WORKERFS"] = WORKERFS;
