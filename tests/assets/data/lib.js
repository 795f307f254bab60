console.log("lf");
