import "./pdf.worker-xSiVJ7U_.mjs";
