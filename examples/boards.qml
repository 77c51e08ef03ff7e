// Prints every FD board with its inputs and outputs, then one line each time an input's signal,
// data, aspect or frame rate changes.
//   mediahost --seconds 5 examples/boards.qml
import QtQml 2.15
import Tovrin 1.0

QtObject {
    function yesNo(v) { return v ? "yes" : "no" }
    function aspectText(a) { return a.width > 0 ? a.width + ":" + a.height : "unknown" }
    function rateText(r) { return r.toFixed(2) }

    function describeInput(input) {
        return "signal " + yesNo(input.signalExist) + ", data " + yesNo(input.dataExist) +
               ", aspect " + aspectText(input.aspect) + ", frame rate " + rateText(input.frameRate)
    }

    function watch(input) {
        input.signalExistChanged.connect(function() {
            console.log(input.name.trim() + ": signal " + yesNo(input.signalExist))
        })
        input.dataExistChanged.connect(function() {
            console.log(input.name.trim() + ": data " + yesNo(input.dataExist))
        })
        input.aspectChanged.connect(function() {
            console.log(input.name.trim() + ": aspect " + aspectText(input.aspect))
        })
        input.frameRateChanged.connect(function() {
            console.log(input.name.trim() + ": frame rate " + rateText(input.frameRate))
        })
    }

    Component.onCompleted: {
        var boards = FD.boards
        if (boards.length === 0)
            console.log("No FD boards found")
        for (var b = 0; b < boards.length; ++b) {
            var board = boards[b]
            console.log("Board " + board.name + ": " + board.inputs.length + " inputs, " +
                        board.outputs.length + " outputs")
            for (var i = 0; i < board.inputs.length; ++i) {
                var input = board.inputs[i]
                console.log("  input " + input.name.trim() + ": " + describeInput(input))
                watch(input)
            }
            for (var o = 0; o < board.outputs.length; ++o) {
                var output = board.outputs[o]
                console.log("  output " + output.name.trim() + ": " + output.frameSize.width + "x" +
                            output.frameSize.height + " at " + output.frameRate.width + " frames/s")
            }
        }
    }
}
